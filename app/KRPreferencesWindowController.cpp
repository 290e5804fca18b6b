/*
 * Builds a preferences window whose panes (General, Editor, JavaScript, Devices, Hosting) sit in a
 * stacked widget and are switched by exclusive toolbar actions, one per pane, matched by label.
 * Most settings are tied to user-default keys through KRBinding objects: transformers convert
 * stored values for display, and validators refuse bad text. Other settings are written directly
 * by slot handlers. Devices live in m_devices, are mirrored into a table, and the whole list is
 * stored again after each add, remove or accepted edit. On close, pending text edits are committed
 * and windowClosed is queued to run after the close event.
 */
#include "KRPreferencesWindowController.h"

#include "KRApplicationDefaults.h"
#include "KRApplicationDelegate.h"

#include <builder/KRProjectBuilder.h>
#include <core/KRPasswordValueTransformer.h>
#include <core/KRRunLogger.h>
#include <ui/KRMainMenu.h>
#include <model/KRObjectInfo.h>
#include <platform/appkit/KRBinding.h>
#include <platform/appkit/KRFontPanel.h>
#include <platform/appkit/KROpenURL.h>
#include <platform/foundation/KRAlertService.h>
#include <platform/foundation/KRUserDefaults.h>
#include <widgets/help/KRHelpButtonController.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Base of the window title; selectTabViewItemWithLabel appends " : " and the pane label, giving
// for example "Preferences : Editor".
const QString prefsBaseTitle = QStringLiteral("Preferences");

// Makes an unparented pane whose object name and "krPaneLabel" property both hold the label.
// paneLabels and the toolbar read that property, so this label is the one
// selectTabViewItemWithLabel matches against.
QWidget *prefsPane(const QString &label)
{
    auto *pane = new QWidget;
    pane->setObjectName(label);
    pane->setProperty("krPaneLabel", label);
    return pane;
}

// Adds a row whose field is named by its label ("Email:" names it "Email") for assistive
// tools, with the label its buddy. A field that stands in a row with others (its help button,
// a button beside it) would otherwise have no name at all: the form gives a label a buddy only
// when the row is that one field.
void addNamedRow(QFormLayout *form, const QString &label, QWidget *field, QLayout *row = nullptr)
{
    auto *text = new QLabel(label);
    text->setBuddy(field);
    // A label without a trailing colon is used unchanged as the accessible name.
    field->setAccessibleName(label.endsWith(QLatin1Char(':')) ? label.chopped(1) : label);
    // When a row layout is given, the form places that layout and never the field itself, so the
    // caller must already have put the field inside it.
    if (row)
        form->addRow(text, row);
    else
        form->addRow(text, field);
}

} // namespace

// Delegates to the second constructor with the shared defaults.
KRPreferencesWindowController::KRPreferencesWindowController(QObject *parent)
    : KRPreferencesWindowController(KRUserDefaults::sharedInstance(), parent)
{
}

KRPreferencesWindowController::KRPreferencesWindowController(KRUserDefaults &defaults, QObject *parent)
    : KRWindowControllerBase(parent)
    , m_defaults(defaults)
{
    // build creates every widget, binding and observation; every method below that touches
    // tabView, devicesTable or the other widget members relies on it having run.
    build();
}

KRPreferencesWindowController::~KRPreferencesWindowController()
{
    // The help buttons watch widgets of the window; they go first.
    qDeleteAll(m_helpButtonControllers);
}

// Creates a check box whose object name is its defaults key, binds it to that key, shows the
// stored value, and records the box in checkBoxes under the key.
QCheckBox *KRPreferencesWindowController::bindCheckBox(const QString &key, const QString &title)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(key);
    m_bindings.append(new KRBinding(box, KRBinding::userDefault(m_defaults, key), {}, this));
    // Any stored value becomes a bool. A real bool is kept as it is. Otherwise "true" or "yes" in
    // any case, or text reading as a nonzero integer, checks the box: "YES" and "1" check it,
    // while "no", "" and "0" leave it clear.
    m_bindings.last()->setTransformer([](const QVariant &value) -> std::optional<QVariant> {
        const QString text = value.toString().toLower();
        return QVariant(value.typeId() == QMetaType::Bool ? value.toBool() : (text == QLatin1String("true") || text == QLatin1String("yes") || text.toInt() != 0));
    }, {});
    // Refreshed after the transformer is set, so the value first shown has already passed through
    // it.
    m_bindings.last()->refresh();
    checkBoxes.insert(key, box);
    return box;
}

// Makes an 18 by 18 help button and returns a row layout holding the control and then the button;
// the caller places the row. A KRHelpButtonController, kept in m_helpButtonControllers until
// destruction, ties the button and the control to a popover on the right edge. Its HTML is fetched
// from KRObjectInfo under helpKey each time the lambda runs.
QLayout *KRPreferencesWindowController::withHelpButton(QWidget *host, const QString &helpKey, QWidget *control)
{
    auto *button = new QToolButton(host);
    button->setObjectName(QStringLiteral("help-") + helpKey);
    button->setIcon(KRHelpButtonController::helpButtonImage());
    button->setAutoRaise(true);
    button->setFixedSize(18, 18);
    button->setToolTip(QStringLiteral("Help"));
    button->setAccessibleName(QStringLiteral("Help"));
    m_helpButtonControllers.append(new KRHelpButtonController(
        host, QRect(), button, {button, control}, KRPopover::RightEdge,
        [helpKey] { return KRObjectInfo::sharedInstance().otherHelpHTML(helpKey); }));
    // The button stands right after its control, on the control's row, so that the button shown
    // while the pointer rests on a setting is the one clicked, and shows that setting's help.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(control);
    row->addWidget(button, 0, Qt::AlignVCenter);
    // A line edit gets no stretch so that it widens to fill the row; any other control keeps its
    // natural size, with the stretch after the button. The Hosting pane removes this stretch again
    // from the create-account row.
    if (!qobject_cast<QLineEdit *>(control))
        row->addStretch(1);
    return row;
}

// Panes are added in a fixed order. The toolbar actions are created last by walking tabView, so
// action i and pane i share an index, which selectTabViewItemWithLabel relies on.
void KRPreferencesWindowController::build()
{
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("KRPreferencesWindow"));
    window->setWindowTitle(prefsBaseTitle);
    // The controller filters the window's events so that eventFilter sees its close.
    window->installEventFilter(this);
    setWindow(window);
    KRMainMenu::shared().createMenuBar(window);

    toolbar = new QToolBar(QObject::tr("Preference Panes"));
    toolbar->setObjectName(QStringLiteral("com.korvane.preferences.prefspanel.toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    window->addToolBar(toolbar);
    tabView = new QStackedWidget;
    window->setCentralWidget(tabView);

    // General.
    QWidget *general = prefsPane(QStringLiteral("General"));
    auto *generalForm = new QFormLayout(general);
    QCheckBox *openLast = bindCheckBox(QStringLiteral("openLastProjectOnStartup"), QStringLiteral("Open the last project on start-up"));
    // An empty label: the check box's own title names the setting.
    generalForm->addRow(QString(), openLast);
    designViewBackgroundPopup = new QComboBox;
    designViewBackgroundPopup->setObjectName(QStringLiteral("designViewBackground"));
    // Each option becomes a map with "value" (the stored key) and "description" (the text shown).
    // Both the popup and designViewBackground read this list.
    const OrderedDictionary<QString, QString> backgrounds = KRObjectInfo::sharedInstance().enumOptions(QStringLiteral("designViewBackgrounds"));
    for (const QString &key : backgrounds.allKeys())
        m_backgroundContents.append(QVariantMap{{QStringLiteral("value"), key}, {QStringLiteral("description"), backgrounds.objectForKey(key)}});
    // stable_sort keeps entries with equal descriptions in enumOptions order. After sorting, popup
    // row i is m_backgroundContents[i], which the activated handler below depends on.
    std::stable_sort(m_backgroundContents.begin(), m_backgroundContents.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(QStringLiteral("description")).toString() < b.value(QStringLiteral("description")).toString();
    });
    for (const QVariantMap &entry : m_backgroundContents)
        designViewBackgroundPopup->addItem(entry.value(QStringLiteral("description")).toString(), entry.value(QStringLiteral("value")));
    // findData gives -1 when the stored value is missing or not among the options; clamping to 0
    // then selects the first sorted entry.
    designViewBackgroundPopup->setCurrentIndex(std::max(0, designViewBackgroundPopup->findData(m_defaults.stringValue(QStringLiteral("designViewBackground")))));
    // activated is emitted only on a user choice, not by setCurrentIndex above, so building the
    // window writes nothing back. The index check ignores rows outside the list.
    connect(designViewBackgroundPopup, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_backgroundContents.size())
            setDesignViewBackground(m_backgroundContents.at(index));
    });
    addNamedRow(generalForm, QStringLiteral("Design background:"), designViewBackgroundPopup);
    editModesPopupMenu = new QComboBox;
    editModesPopupMenu->setObjectName(QStringLiteral("defaultDIVEditMode"));
    editModesPopupMenu->addItems({QStringLiteral("Markdown"), QStringLiteral("HTML")});
    // The mode is stored as the shown text, "Markdown" or "HTML". Unknown stored text falls back
    // to Markdown, the first item.
    editModesPopupMenu->setCurrentIndex(std::max(0, editModesPopupMenu->findText(m_defaults.stringValue(QStringLiteral("defaultDIVEditMode")))));
    connect(editModesPopupMenu, &QComboBox::activated, this, &KRPreferencesWindowController::editModePopupButtonAction);
    addNamedRow(generalForm, QStringLiteral("Edit new content as:"), editModesPopupMenu);
    tabView->addWidget(general);

    // Editor.
    QWidget *editor = prefsPane(QStringLiteral("Editor"));
    auto *editorForm = new QFormLayout(editor);
    auto *fontRow = new QHBoxLayout;
    editorFontField = new QLineEdit;
    editorFontField->setObjectName(QStringLiteral("editorFontField"));
    // Read only: a font is chosen only through the Select button's font panel, and
    // updateEditorFont fills in the text.
    editorFontField->setReadOnly(true);
    editorFontSelectButton = new QPushButton(QStringLiteral("Select…"));
    connect(editorFontSelectButton, &QPushButton::clicked, this, &KRPreferencesWindowController::editorFontButton);
    fontRow->addWidget(editorFontField, 1);
    fontRow->addWidget(editorFontSelectButton);
    // The field and the button share fontRow; the field takes the label as buddy and "Editor font"
    // as its accessible name.
    addNamedRow(editorForm, QStringLiteral("Editor font:"), editorFontField, fontRow);
    tabWidthField = new QSpinBox;
    tabWidthField->setObjectName(QStringLiteral("TabWidth"));
    // Tab widths run from 1 to 16. The transformer below reads any stored value with toInt, which
    // gives 0 for text that is not a number.
    tabWidthField->setRange(1, 16);
    m_bindings.append(new KRBinding(tabWidthField, KRBinding::userDefault(m_defaults, QStringLiteral("TabWidth")), {}, this));
    m_bindings.last()->setTransformer([](const QVariant &v) -> std::optional<QVariant> { return QVariant(v.toInt()); }, {});
    m_bindings.last()->refresh();
    addNamedRow(editorForm, QStringLiteral("Tab width:"), tabWidthField);
    editorForm->addRow(QString(), bindCheckBox(QStringLiteral("AutocompleteSuggestAutomatically"), QStringLiteral("Suggest completions automatically")));
    editorForm->addRow(QString(), bindCheckBox(QStringLiteral("AutocompleteIncludeStandardWords"), QStringLiteral("Include standard words in completions")));
    editorForm->addRow(QString(), bindCheckBox(QStringLiteral("LineWrapNewDocuments"), QStringLiteral("Wrap lines")));
    editorForm->addRow(QString(), bindCheckBox(QStringLiteral("IndentNewLinesAutomatically"), QStringLiteral("Indent new lines automatically")));
    tabView->addWidget(editor);
    // Needs editorFontField, so it runs only after the field has been created.
    updateEditorFont();

    // JavaScript.
    QWidget *javaScript = prefsPane(QStringLiteral("JavaScript"));
    auto *jsLayout = new QVBoxLayout(javaScript);
    // Each tuple holds the defaults key, the check box title and the help key passed to
    // withHelpButton.
    const QList<std::tuple<QString, QString, QString>> jsOptions{
        {QStringLiteral("JSCheckSyntax"), QStringLiteral("Check the syntax before building"), QStringLiteral("jsCheckSyntax")},
        {QStringLiteral("JSSyntaxOptionEqEqEq"), QStringLiteral("Require === and !== (eqeqeq)"), QStringLiteral("jsEqEqEq")},
        {QStringLiteral("JSSyntaxOptionBitwise"), QStringLiteral("Forbid bitwise operators (bitwise)"), QStringLiteral("jsBitwise")},
        {QStringLiteral("JSSyntaxOptionCurly"), QStringLiteral("Require braces around blocks (curly)"), QStringLiteral("jsCurly")},
        {QStringLiteral("JSSyntaxOptionLatedef"), QStringLiteral("Forbid use before definition (latedef)"), QStringLiteral("jsLatedef")},
        {QStringLiteral("JSSyntaxOptionPlusplus"), QStringLiteral("Forbid ++ and -- (plusplus)"), QStringLiteral("jsPlusplus")},
        {QStringLiteral("JSMinimize"), QStringLiteral("Minify the generated script"), QStringLiteral("jsMinimize")},
    };
    // Structured bindings take each tuple apart; every option gets its own row with its help
    // button beside the box.
    for (const auto &[key, title, help] : jsOptions)
        jsLayout->addLayout(withHelpButton(javaScript, help, bindCheckBox(key, title)));
    jsLayout->addStretch();
    tabView->addWidget(javaScript);

    // Devices.
    QWidget *devices = prefsPane(QStringLiteral("Devices"));
    auto *devicesLayout = new QVBoxLayout(devices);
    // The four columns match, in order, the keys used in deviceCellChanged: ID, name, width,
    // height.
    devicesTable = new QTableWidget(0, 4);
    devicesTable->setObjectName(QStringLiteral("devicesTable"));
    devicesTable->setAccessibleName(QStringLiteral("Devices"));
    devicesTable->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Width"), QStringLiteral("Height")});
    devicesTable->horizontalHeader()->setStretchLastSection(true);
    devicesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    devicesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    devicesTable->verticalHeader()->setVisible(false);
    // cellChanged also fires while reloadDevicesTable sets items; m_fillingDevices makes the
    // handler ignore those calls.
    connect(devicesTable, &QTableWidget::cellChanged, this, &KRPreferencesWindowController::deviceCellChanged);
    devicesLayout->addWidget(devicesTable, 1);
    auto *deviceButtons = new QHBoxLayout;
    addDeviceButton = new QPushButton(QStringLiteral("+"));
    removeDeviceButton = new QPushButton(QStringLiteral("−"));
    addDeviceButton->setFixedWidth(32);
    removeDeviceButton->setFixedWidth(32);
    connect(addDeviceButton, &QPushButton::clicked, this, &KRPreferencesWindowController::addDeviceAction);
    connect(removeDeviceButton, &QPushButton::clicked, this, &KRPreferencesWindowController::removeDeviceAction);
    deviceButtons->addWidget(addDeviceButton);
    deviceButtons->addWidget(removeDeviceButton);
    deviceButtons->addStretch();
    devicesLayout->addLayout(deviceButtons);
    // Stored devices that cannot be read are said to be so where the user looks for them, and
    // in the run log, rather than shown as none.
    devicesNoticeLabel = new QLabel;
    devicesNoticeLabel->setObjectName(QStringLiteral("devicesNoticeLabel"));
    devicesNoticeLabel->setTextFormat(Qt::PlainText); // the reason may quote the settings
    devicesNoticeLabel->setWordWrap(true);
    // Inserted at index 0 so that the notice stands above the table.
    devicesLayout->insertWidget(0, devicesNoticeLabel);
    // The result holds either the devices or an error. On success they replace m_devices and the
    // notice is hidden. On failure m_devices keeps what it held, and the notice stays visible with
    // the reason cut to 300 characters.
    const auto stored = KRUserDeviceInformation::readStoredDevices(m_defaults);
    if (stored) {
        m_devices = stored.value();
        devicesNoticeLabel->hide();
    } else {
        KR_LOG(QStringLiteral("The devices in the setting %1 of %2 could not be read. %3")
                   .arg(KRUserDeviceInformation::UserDevicesKey, m_defaults.filePath(), stored.error().message()));
        devicesNoticeLabel->setText(QStringLiteral("The devices stored in the settings could not be read. %1 Adding or "
                                                   "changing a device here replaces them.")
                                        .arg(stored.error().message().left(300)));
    }
    // Each device reports its changes to userDeviceDidChange through delegate, which stores the
    // whole list.
    for (const auto &device : m_devices)
        device->delegate = this;
    reloadDevicesTable();
    tabView->addWidget(devices);

    // Hosting.
    QWidget *hosting = prefsPane(QStringLiteral("Hosting"));
    auto *hostingForm = new QFormLayout(hosting);
    useHostingButton = bindCheckBox(QStringLiteral("useHosting"), QStringLiteral("Publish to my hosting account"));
    hostingForm->addRow(QString(), withHelpButton(hosting, QStringLiteral("hosting"), useHostingButton));
    // Creates a bound line edit and records its binding in both m_bindings and m_textBindings; the
    // latter are committed when the window closes. It does not refresh, so each caller below
    // refreshes only after setting any transformer or validator.
    auto bindText = [this](const QString &key) {
        auto *field = new QLineEdit;
        field->setObjectName(key);
        KRBinding *binding = new KRBinding(field, KRBinding::userDefault(m_defaults, key), {}, this);
        m_bindings.append(binding);
        m_textBindings.append(binding);
        // A value its validator refuses is not stored: the field shows the stored one again,
        // and says why once the event that ended the edit is over.
        connect(binding, &KRBinding::rejected, field, [binding, field](const QString &message) {
            binding->refresh();
            QTimer::singleShot(0, field, [message] {
                KRAlert alert;
                alert.style = KRAlert::Style::Warning;
                alert.messageText = message;
                KRAlertService::current().runModal(alert);
            });
        });
        return field;
    };
    hostingEmail = bindText(QStringLiteral("hostingEmail"));
    // The email field has neither a transformer nor a validator, so it only needs refreshing.
    m_bindings.last()->refresh();
    hostingPassword = bindText(QStringLiteral("hostingPassword"));
    hostingPassword->setEchoMode(QLineEdit::Password);
    // Stored enciphered; the field shows the plain text.
    m_bindings.last()->setTransformer(
        [](const QVariant &stored) -> std::optional<QVariant> {
            const QString plain = KRPasswordValueTransformer().transformedValue(stored.toString());
            return QVariant(plain.isNull() ? QString() : plain);
        },
        [](const QVariant &plain) -> std::optional<QVariant> {
            const QString stored = KRPasswordValueTransformer().reverseTransformedValue(plain.toString());
            if (stored.isNull())
                return std::nullopt;
            return QVariant(stored);
        });
    m_bindings.last()->refresh();
    hostingDomain = bindText(QStringLiteral("hostingDomain"));
    // The domain names the site in its address ("http://<domain>.korvane.site/").
    m_bindings.last()->setValidator([](const QVariant &value, QString *message) {
        if (value.toString().isEmpty() || KRProjectBuilder::isHostName(value.toString()))
            return true;
        *message = QStringLiteral("The domain must be a host name: letters, digits and hyphens, in parts separated by "
                                  "dots (such as \u201Cmyshop\u201D), or empty for none.");
        return false;
    });
    m_bindings.last()->refresh();
    // Each help row already holds its field; addNamedRow only names the field and makes the label
    // its buddy.
    addNamedRow(hostingForm, QStringLiteral("Email:"), hostingEmail, withHelpButton(hosting, QStringLiteral("hostingEmail"), hostingEmail));
    addNamedRow(hostingForm, QStringLiteral("Password:"), hostingPassword,
                withHelpButton(hosting, QStringLiteral("hostingPassword"), hostingPassword));
    addNamedRow(hostingForm, QStringLiteral("Domain:"), hostingDomain, withHelpButton(hosting, QStringLiteral("hostingDomain"), hostingDomain));
    serviceAddressField = bindText(QStringLiteral("apiURL"));
    serviceAddressField->setPlaceholderText(QStringLiteral("None: no service is asked for anything"));
    m_bindings.last()->setValidator([](const QVariant &value, QString *message) {
        if (value.toString().isEmpty())
            return true; // no service
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty())
            return true;
        *message = QStringLiteral("The service address must be an http or https address, or empty for none.");
        return false;
    });
    m_bindings.last()->refresh();
    addNamedRow(hostingForm, QStringLiteral("Service address:"), serviceAddressField);
    auto *accountButtons = new QHBoxLayout;
    createHostingButton = new QPushButton(QStringLiteral("Create Hosting Account…"));
    forgotPasswordButton = new QPushButton(QStringLiteral("Forgot Password"));
    connect(createHostingButton, &QPushButton::clicked, this, &KRPreferencesWindowController::createHostingAccountAction);
    connect(forgotPasswordButton, &QPushButton::clicked, this, &KRPreferencesWindowController::forgotPasswordAction);
    QLayout *createRow = withHelpButton(hosting, QStringLiteral("createHostingAccount"), createHostingButton);
    // For a push button, the last item withHelpButton adds is the stretch. takeAt removes it from
    // the layout and delete frees the item, so the Forgot Password button follows directly.
    delete createRow->takeAt(createRow->count() - 1); // the stretch: the next button follows
    accountButtons->addLayout(createRow);
    accountButtons->addWidget(forgotPasswordButton);
    accountButtons->addStretch();
    hostingForm->addRow(QString(), accountButtons);
    // The password page belongs to the service: without a service address there is none.
    updateForgotPasswordButton();
    tabView->addWidget(hosting);
    // A change to any of these four keys, from any source, sets m_hostingValuesDidChange.
    for (const QString &key : {QStringLiteral("useHosting"), QStringLiteral("hostingEmail"), QStringLiteral("hostingPassword"),
                               QStringLiteral("hostingDomain")})
        m_hostingObservations.push_back(m_defaults.observe(key, [this](const QString &, const QVariant &) { m_hostingValuesDidChange = true; }));
    m_hostingObservations.push_back(m_defaults.observe(QStringLiteral("insecureSiteURL"), [this](const QString &, const QVariant &) {
        updateForgotPasswordButton();
    }));

    // The toolbar: one selectable item per pane.
    m_paneActions = new QActionGroup(this);
    m_paneActions->setExclusive(true);
    for (int index = 0; index < tabView->count(); ++index) {
        const QString label = tabView->widget(index)->property("krPaneLabel").toString();
        QAction *action = toolbar->addAction(label);
        action->setObjectName(label);
        action->setCheckable(true);
        action->setToolTip(label);
        m_paneActions->addAction(action);
        // The label is captured by value, and the pane is found by that label at trigger time.
        connect(action, &QAction::triggered, this, [this, label] { selectTabViewItemWithLabel(label); });
    }
    // Opens on General, which also sets the title and checks General's action.
    selectTabViewItemWithLabel(QStringLiteral("General"));
    window->resize(560, 420);
}

// Labels in tabView order, so index i names pane i and toolbar action i.
QStringList KRPreferencesWindowController::paneLabels() const
{
    QStringList labels;
    for (int index = 0; index < tabView->count(); ++index)
        labels.append(tabView->widget(index)->property("krPaneLabel").toString());
    return labels;
}

QString KRPreferencesWindowController::selectedPaneLabel() const
{
    // Empty when no pane is current.
    return tabView->currentWidget() ? tabView->currentWidget()->property("krPaneLabel").toString() : QString();
}

// An unknown label changes nothing. The index found here serves both tabView and
// m_paneActions->actions(), which lists the actions in the order build added them.
void KRPreferencesWindowController::selectTabViewItemWithLabel(const QString &label)
{
    const int index = paneLabels().indexOf(label);
    if (index < 0)
        return;
    tabView->setCurrentIndex(index);
    m_paneActions->actions().at(index)->setChecked(true);
    // For example, "Hosting" gives the title "Preferences : Hosting".
    window()->setWindowTitle(prefsBaseTitle + QStringLiteral(" : ") + label);
}

void KRPreferencesWindowController::editorFontButton()
{
    // The application's font panel reports each font picked until another target takes over.
    KRFontPanel &panel = KRFontPanel::shared();
    // Each font picked in the panel is passed to changeFont while this controller remains the
    // panel's target.
    panel.setTarget(this, [this](const QFont &font) { changeFont(font); });
    // The panel opens showing the stored editor font.
    panel.setPanelFont(KRApplicationDefaults::editorFont(m_defaults));
    panel.orderFront();
}

// Normalizes the picked font and stores it as QFont::toString under "TextFont". A font with no
// family becomes the system fixed font at 14 pixels. A size set in points is carried over as the
// same number of pixels: 12.5 pt gives qRound 13, so 13 px, and with no size at all 13 px is used.
void KRPreferencesWindowController::changeFont(const QFont &chosen)
{
    QFont font = chosen;
    if (font.family().isEmpty()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(14);
    }
    // Sizes are kept in pixels, like every font of the application.
    if (font.pixelSize() <= 0)
        font.setPixelSize(std::max(1, qRound(font.pointSizeF() > 0 ? font.pointSizeF() : 13)));
    m_defaults.setValue(QStringLiteral("TextFont"), font.toString());
    // Shows the font just stored, read back through KRApplicationDefaults::editorFont.
    updateEditorFont();
}

void KRPreferencesWindowController::updateEditorFont()
{
    const QFont font = KRApplicationDefaults::editorFont(m_defaults);
    editorFontField->setFont(font);
    // Shown as family then size, such as "Menlo 14"; the rounded point size is used when no pixel
    // size is set.
    editorFontField->setText(QStringLiteral("%1 %2").arg(font.family()).arg(font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF())));
}

// Returns the option whose "value" equals the stored string. Otherwise it returns the first sorted
// option, the one the popup also falls back to, or an empty map when there are no options.
QVariantMap KRPreferencesWindowController::designViewBackground() const
{
    const QString stored = m_defaults.stringValue(QStringLiteral("designViewBackground"));
    for (const QVariantMap &entry : m_backgroundContents) {
        if (entry.value(QStringLiteral("value")).toString() == stored)
            return entry;
    }
    return m_backgroundContents.isEmpty() ? QVariantMap() : m_backgroundContents.first();
}

// Anything that is not a map is ignored; only the entry's "value" is stored.
void KRPreferencesWindowController::setDesignViewBackground(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return;
    m_defaults.setValue(QStringLiteral("designViewBackground"), entry.toMap().value(QStringLiteral("value")).toString());
}

void KRPreferencesWindowController::editModePopupButtonAction()
{
    // Stores the shown text, the same text the constructor looks up with findText.
    m_defaults.setValue(QStringLiteral("defaultDIVEditMode"), editModesPopupMenu->currentText());
}

// Every item is recreated from m_devices, and setRowCount drops any surplus rows. m_fillingDevices
// stays true throughout, so the cellChanged signals raised here are ignored.
void KRPreferencesWindowController::reloadDevicesTable()
{
    m_fillingDevices = true;
    devicesTable->setRowCount(int(m_devices.size()));
    for (int row = 0; row < m_devices.size(); ++row) {
        const auto &device = m_devices.at(row);
        devicesTable->setItem(row, 0, new QTableWidgetItem(device->deviceID));
        devicesTable->setItem(row, 1, new QTableWidgetItem(device->name));
        devicesTable->setItem(row, 2, new QTableWidgetItem(QString::number(device->width)));
        devicesTable->setItem(row, 3, new QTableWidgetItem(QString::number(device->height)));
    }
    m_fillingDevices = false;
}

// Applies one edited cell to its device. Width and height accept only positive integers, so "0",
// "-5" and "abc" are refused. The ID must pass validateDeviceID, and a failure is shown in an
// alert. The name is passed as it stands. setValue reports whether the value was taken.
void KRPreferencesWindowController::deviceCellChanged(int row, int column)
{
    if (m_fillingDevices || row < 0 || row >= m_devices.size())
        return;
    static const QStringList keys{QStringLiteral("deviceID"), QStringLiteral("name"), QStringLiteral("width"), QStringLiteral("height")};
    const QString text = devicesTable->item(row, column)->text();
    const auto &device = m_devices.at(row);
    bool applied = false;
    // With four columns, this branch covers only width (2) and height (3).
    if (column >= 2) {
        bool ok = false;
        const int value = text.toInt(&ok);
        applied = ok && value > 0 && device->setValue(keys.at(column), value, m_defaults);
    } else if (column == 0) {
        const KRResult<void> valid = device->validateDeviceID(text, m_defaults);
        if (!valid) {
            KRAlert alert;
            alert.messageText = valid.error().message();
            KRAlertService::current().runModal(alert);
        } else {
            applied = device->setValue(keys.at(column), text, m_defaults);
        }
    } else {
        applied = device->setValue(keys.at(column), text, m_defaults);
    }
    if (!applied)
        QTimer::singleShot(0, this, &KRPreferencesWindowController::reloadDevicesTable); // back to the record
}

// The new device gets the first free ID from device1 to device999: with device1 and device3
// present it becomes device2. If all 999 are taken, the loop assigns none.
void KRPreferencesWindowController::addDeviceAction()
{
    auto device = std::make_shared<KRUserDeviceInformation>();
    device->name = QStringLiteral("Device");
    device->width = 320;
    device->height = 480;
    device->delegate = this;
    for (int n = 1; n <= 999; ++n) {
        const QString candidate = QStringLiteral("device%1").arg(n);
        if (std::none_of(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d->deviceID == candidate; })) {
            device->deviceID = candidate;
            break;
        }
    }
    m_devices.append(device);
    reloadDevicesTable();
    // Selects the new device, which is always the last row.
    devicesTable->selectRow(int(m_devices.size()) - 1);
    // Stored at once: a device the user added is not lost when the window closes next.
    saveUserDevices();
}

// Asks first unless the user has suppressed the question. Only the first button, "Remove Device",
// goes on to removal.
void KRPreferencesWindowController::removeDeviceAction()
{
    if (!m_defaults.boolValue(QStringLiteral("suppressRemoveUserDeviceAlert"))) {
        KRAlert alert;
        alert.messageText = QStringLiteral("Remove Device?");
        alert.informativeText = QStringLiteral("Use caution when removing devices.  This can have adverse effects if you've "
                                               "already created projects using this device.");
        alert.buttonTitles = {QStringLiteral("Remove Device"), QStringLiteral("Keep Device")};
        alert.destructive = true;
        alert.suppressionButtonTitle = QStringLiteral("Do not show this message again");
        const int answer = KRAlertService::current().runModal(alert);
        // The suppression choice is saved whichever button was pressed.
        if (*alert.suppressionButtonChecked)
            m_defaults.setValue(QStringLiteral("suppressRemoveUserDeviceAlert"), true);
        if (answer != KRAlertService::FirstButtonReturn)
            return;
    }
    const int row = devicesTable->currentRow();
    // With no row selected, nothing is removed, even after the question was answered.
    if (row < 0 || row >= m_devices.size())
        return;
    m_devices.removeAt(row);
    reloadDevicesTable();
    saveUserDevices();
}

// Writes the whole list, not just one device. It runs after each add, remove and device change.
void KRPreferencesWindowController::saveUserDevices()
{
    KRUserDeviceInformation::storeDevices(m_devices, m_defaults);
    devicesNoticeLabel->hide(); // what could not be read is replaced
}

// The changed device is not inspected, because the whole list is stored again.
void KRPreferencesWindowController::userDeviceDidChange(KRUserDeviceInformation *)
{
    saveUserDevices();
}

// When there is no shared application delegate, nothing happens.
void KRPreferencesWindowController::createHostingAccountAction()
{
    if (KRApplicationDelegate *delegate = KRApplicationDelegate::shared())
        delegate->orderFrontCreateHostingAccount();
}

// Joins "password?utm_source=app" onto the trimmed insecureSiteURL. It returns an invalid, empty
// URL when the setting is empty, or when the result is not an http or https address with a host.
QUrl KRPreferencesWindowController::forgotPasswordURL() const
{
    const QString site = m_defaults.stringValue(QStringLiteral("insecureSiteURL")).trimmed();
    if (site.isEmpty())
        return {};
    const QUrl page(KRApplicationDefaults::joinURL(site, QStringLiteral("password?utm_source=app")), QUrl::StrictMode);
    // Only a web page is opened: the address comes from a setting anyone may have written.
    if (!page.isValid() || (page.scheme() != QLatin1String("http") && page.scheme() != QLatin1String("https")) || page.host().isEmpty())
        return {};
    return page;
}

void KRPreferencesWindowController::updateForgotPasswordButton()
{
    // Skipped while the button does not yet exist.
    if (forgotPasswordButton)
        forgotPasswordButton->setVisible(forgotPasswordURL().isValid());
}

void KRPreferencesWindowController::forgotPasswordAction()
{
    KR_LOG(QString());
    const QUrl page = forgotPasswordURL();
    if (!page.isValid())
        return; // the button is hidden then
    KROpenURLService::current().openURL(page);
}

bool KRPreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Only the watched window's close is handled. The event is never consumed here; it always goes
    // on to the base filter.
    if (watched == window() && event->type() == QEvent::Close) {
        // An edit still in a field is kept.
        for (KRBinding *binding : m_textBindings)
            binding->commit();
        // Queued so that windowClosed runs after the close event has finished.
        QTimer::singleShot(0, this, &KRPreferencesWindowController::windowClosed);
    }
    return KRWindowControllerBase::eventFilter(watched, event);
}
