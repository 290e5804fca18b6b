// The new-resource sheet: a type, a proposed free name, refused names, the file made from
// the template, and a damaged list of types that ends the sheet and nothing else.

#include "../../model/KRModelTestFixtures.h"
#include "../../model/KRPageTestSupport.h"

#include <KRTestSupport.h>
#include <KRWidgetTestSupport.h>

#include <model/KRProjectResource.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <workspace/resources/KRNewResourceWindowController.h>

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test starts with a fresh one-page project whose web folder already holds style.css. The
// current alert service is swapped for a scripted one that records the alerts it shows, and the
// host window is shown before the sheet is begun over it.
class NewResourceSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This points template and type lookup at the source tree. TearDown sets it again because
        // the damaged-list test points it at a temporary folder.
        KRResources::setResourcesDirectory(QStringLiteral(KR_SOURCE_DIR "/resources"));
        alerts = std::make_shared<KRScriptedAlertService>();
        // The previous service is kept so TearDown can put it back.
        previousAlerts = KRAlertService::setCurrent(alerts);
        project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>")));
        ASSERT_TRUE(project);
        web = project->krwebURL().toLocalFile();
        KRTest::writeFile(web + "/style.css", "p {}");
        // Reloading makes the project know of style.css, which the refusal test relies on as a
        // taken name.
        project->reloadResources();
        host.resize(500, 300);
        host.show();
        sheet.setProject(project);
    }
    void TearDown() override
    {
        KRResources::setResourcesDirectory(QStringLiteral(KR_SOURCE_DIR "/resources"));
        KRAlertService::setCurrent(previousAlerts);
    }
    void begin()
    {
        // The callback counts how often the sheet ends: 0 while a refused name keeps it up, 1 once
        // it ends.
        sheet.beginSheetForWindow(&host, [this] { ++ended; });
    }
    void typeName(const QString &name)
    {
        // Clearing first makes the typed text replace the proposed name instead of being appended
        // to it.
        sheet.filenameTextField()->clear();
        QTest::keyClicks(sheet.filenameTextField(), name);
    }

    std::shared_ptr<KRScriptedAlertService> alerts;
    std::shared_ptr<KRAlertService> previousAlerts;
    std::shared_ptr<KRProject> project;
    QString web;
    QWidget host;
    KRNewResourceWindowController sheet;
    int ended = 0;
};

} // namespace

TEST_F(NewResourceSheet, ProposesTheFirstFreeNameForTheChosenType)
{
    KRTest::writeFile(web + "/resource.css", "");
    KRTest::writeFile(web + "/resource2.css", "");
    // With resource.css and resource2.css taken, the proposal for the first type skips to number
    // 3, giving resource3.css.
    project->reloadResources();
    begin();
    ASSERT_TRUE(sheet.isSheetShown());
    // Types sorted by name; the first is proposed with the number that is free.
    const QList<QVariantMap> types = sheet.resourceTypes();
    ASSERT_FALSE(types.isEmpty());
    for (int i = 1; i < types.size(); ++i)
        EXPECT_LE(types[i - 1]["name"].toString(), types[i]["name"].toString());
    EXPECT_EQ(sheet.selectedResourceTemplateFile(), types.first()["value"].toString());
    EXPECT_EQ(sheet.resourceFilename(), "resource3.css");
    EXPECT_EQ(sheet.filenameTextField()->text(), "resource3.css");
    KRTest::saveScreenshot(*sheet.window(), "resources", "new-resource-sheet.png");

    // Another type keeps the typed stem; an empty field proposes "resource".
    typeName("main.css");
    sheet.resourceTypePopup()->setCurrentIndex(sheet.resourceTypePopup()->findText("JavaScript Source"));
    EXPECT_EQ(sheet.resourceFilename(), "main.js");
    typeName("");
    // This calls the type popup's action directly. With the field empty the stem falls back to
    // "resource", and since no resource.js exists no number is added.
    sheet.popupButtonAction();
    EXPECT_EQ(sheet.resourceFilename(), "resource.js");
}

TEST_F(NewResourceSheet, RefusesNamesThatAreTakenOrNoPlainFileNameAndKeepsTheSheetUp)
{
    begin();
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("css/new.css"),
                               QStringLiteral("../new.css"), QStringLiteral("style.css")}) {
        // Alerts are cleared for each name, so after the loop only the alert for style.css
        // remains, which is the one checked as the taken-name message.
        alerts->clear();
        typeName(bad);
        sheet.addButton()->click();
        EXPECT_EQ(alerts->shownAlerts().size(), 1) << bad.toStdString();
        EXPECT_TRUE(sheet.isSheetShown()) << bad.toStdString();
    }
    EXPECT_EQ(alerts->shownAlerts().first().messageText, KRNewResourceWindowController::TakenNameMessage);
    // A refused "../new.css" wrote nothing outside the web folder, and style.css keeps its
    // content.
    EXPECT_FALSE(QFile::exists(web + "/../new.css"));
    EXPECT_EQ(KRTest::readFile(web + "/style.css"), "p {}");
    EXPECT_EQ(ended, 0);

    typeName("new.css");
    sheet.addButton()->click();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(sheet.isSheetShown());
    // The accepted name gets a copy of the stylesheet template.
    EXPECT_EQ(KRTest::readFile(web + "/new.css"), KRTest::readFile(KR_SOURCE_DIR "/resources/templates/stylesheet.css"));
}

TEST_F(NewResourceSheet, ADamagedListOfTypesIsToldAndEndsOnlyTheSheet)
{
    const QString damaged = KRTest::makeTempDir("res");
    // Truncated JSON, so the list of types cannot be parsed.
    KRTest::writeFile(damaged + "/editable-resources.json", "[{\"extensions\": [\"css\"], ");
    KRResources::setResourcesDirectory(damaged);
    bool quit = false;
    // The connection is tied to this object, so it is dropped when the test ends.
    QObject scope; // the application outlives this test
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope, [&quit] { quit = true; });
    begin();
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(sheet.isSheetShown());
    // Queued events are delivered first, so a pending quit would have fired before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(quit);
}
