/*
 * Tests the plug-in loader, plug-in objects, and the XML reader's and writer's bounds. A helper
 * builds the application's plug-ins folder once per process, with the sample bundle beside bundles
 * whose manifests break one rule each, and loads it. It caches the loader's report, and every test
 * calls it first so that the plug-in base class, the sample classes and their catalogue rows are
 * in the shared registries. Other tests load bundles from temporary folders and render and draw a
 * plug-in object in output and design modes. The last test checks that text at a bound, past it,
 * or in another encoding is read or refused with fixed messages, and that opening, saving and
 * pasting keep the same bounds.
 */
#include "KRCompositeTestSupport.h"
#include "KRTestSupport.h"

#include <controls/KRPlugin.h>
#include <controls/KRPluginLoader.h>
#include <model/KRClassRegistry.h>
#include <model/KRObjectInfo.h>
#include <model/KRPasteboard.h>
#include <model/KRPropertyInfo.h>
#include <platform/dom/DOMElement.h>
#include <platform/dom/DOMScriptHost.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRScriptedAlertService.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>

namespace {

// The sample bundle in the test data. It is copied into the plug-ins folder before loading, so
// paths the loader reports point at the copy. Design scripts are compared with this original's
// file.
const QString kSample = QStringLiteral(KR_TEST_DATA_DIR "/plugins/Gauge.krplugin");

// Copies a folder tree depth first. It makes the destination with mkpath first, so missing parent
// folders are created too.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // NoDotAndDotDot keeps the recursion from entering the folder itself or its parent. Without it
    // the walk would never end.
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyFolder(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
    }
}

// Makes the bundle folder folder/name and writes the manifest into it as krplugin.json. The name
// need not end in .krplugin, which lets the caller build a folder the loader must pass over.
void writeBundle(const QString &folder, const QString &name, const QByteArray &manifest)
{
    QDir().mkpath(folder + QLatin1Char('/') + name);
    KRTest::writeFile(folder + QLatin1Char('/') + name + QStringLiteral("/krplugin.json"), manifest);
}

// Loads the sample plug-in (once per process) from the application's plug-ins folder, next
// to broken and ignored bundles; returns the loader's report.
const QStringList &loadSampleWithBrokenNeighbours(QStringList *loadedOut = nullptr)
{
    // These function-local statics make the loader run once per process, whatever order the tests
    // run in. Later calls return the cached report, and the registries it filled are shared by
    // every test.
    static QStringList problems;
    static QStringList loaded;
    static bool done = false;
    if (!done) {
        // The flag is set before any work, so a failure partway through is not retried by a later
        // call.
        done = true;
        krRegisterCompositeTestClasses();
        const QString folder = KRPluginLoader::pluginsDirectory();
        // Clears whatever an earlier run left in the folder, so the loader finds only the bundles
        // written below.
        QDir(folder).removeRecursively();
        // The copy keeps the name Gauge.krplugin. The first test compares the class's
        // pluginBasePath and script paths with this exact folder.
        copyFolder(kSample, folder + QStringLiteral("/Gauge.krplugin"));
        // A second bundle naming the sample's class again: the first in name order wins.
        writeBundle(folder, QStringLiteral("Gauge2.krplugin"),
                    R"({"classes":[{"className":"KRSampleGauge","superClass":"KRPlugin","properties":[]}]})");
        // The manifest is cut off mid-object. The report must say it is not valid JSON, and
        // KRBrokenJSON must stay unregistered.
        writeBundle(folder, QStringLiteral("Broken.krplugin"), R"({"classes":[{"className": "KRBrokenJSON",)");
        // KRTwice declares property 'a' twice, and KRShadowsTop redeclares the inherited 'top';
        // both are refused. KRAfterTwice sits between them and still loads, which shows that a
        // refused class does not stop the rest of its manifest.
        writeBundle(folder, QStringLiteral("Twice.krplugin"),
                    R"({"classes":[{"className":"KRTwice","superClass":"KRPlugin","properties":[
                        {"propertyName":"a","propertyType":"string"},{"propertyName":"a","propertyType":"number"}]},
                       {"className":"KRAfterTwice","superClass":"KRPlugin"},
                       {"className":"KRShadowsTop","superClass":"KRPlugin","properties":[{"propertyName":"top","propertyType":"string"}]}]})");
        // Four classes here break one rule each: the class name, a property name, a superclass
        // that is not a plug-in, and an enum without options. KRChildGauge subclasses a class from
        // another bundle. It loads because Gauge.krplugin comes before Names.krplugin in name
        // order.
        writeBundle(folder, QStringLiteral("Names.krplugin"),
                    R"({"classes":[{"className":"Bad-Name<x>","superClass":"KRPlugin"},
                       {"className":"KRBadProperty","superClass":"KRPlugin","properties":[{"propertyName":"a b","propertyType":"string"}]},
                       {"className":"KRNotAPlugin","superClass":"KRControl"},
                       {"className":"KRNoEnumSet","superClass":"KRPlugin","properties":[{"propertyName":"e","propertyType":"enum"}]},
                       {"className":"KRChildGauge","superClass":"KRSampleGauge","properties":[{"propertyName":"extra","propertyType":"string"}]}]})");
        // Here "classes" is a string, not an array. The test checks no message for this bundle,
        // only that nothing from it shows up among the loaded classes.
        writeBundle(folder, QStringLiteral("NoClasses.krplugin"), R"({"classes":"none"})");
        // This folder lacks the .krplugin suffix. The first test expects its class KRIgnoredFolder
        // in neither the registry nor the catalogue.
        writeBundle(folder, QStringLiteral("Ignored"), R"({"classes":[{"className":"KRIgnoredFolder","superClass":"KRPlugin"}]})");
        // A plain file with the bundle suffix, not a folder, sits among the bundles.
        KRTest::writeFile(folder + QStringLiteral("/File.krplugin"), "{}");
        KRPluginLoader loader;
        // One loader loads the whole folder. Its report and list of loaded classes are copied into
        // the statics, so they outlive it.
        loader.loadAllPlugins();
        problems = loader.problems();
        loaded = loader.loadedClasses();
    }
    // The out-parameter is optional. When it is null, only the problems are returned.
    if (loadedOut)
        *loadedOut = loaded;
    return problems;
}

} // namespace

// Checks which classes loaded and in what order, that each refusal is reported, and that a refused
// class leaves no trace in either shared table.
TEST(KRPluginLoader, LoadsTheSampleAndReportsAndSkipsBrokenManifests)
{
    QStringList loaded;
    const QStringList problems = loadSampleWithBrokenNeighbours(&loaded);
    // The order follows the bundles' names: Gauge's two classes, then KRChildGauge from Names,
    // then KRAfterTwice from Twice. Classes from Broken, File, Gauge2 and NoClasses come before or
    // between these, but none of them loads.
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("KRSampleGauge"), QStringLiteral("KRSampleBadge"), QStringLiteral("KRChildGauge"),
                                   QStringLiteral("KRAfterTwice")}))
        << loaded.join(QLatin1Char(',')).toStdString();
    const QString report = problems.join(QLatin1Char('\n'));
    // Only this first check streams the whole report on failure. The others rely on it to show
    // what was reported.
    EXPECT_TRUE(report.contains(QStringLiteral("Broken.krplugin: krplugin.json is not valid JSON"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Twice.krplugin (KRTwice): the property 'a' is declared twice")));
    EXPECT_TRUE(report.contains(QStringLiteral("Twice.krplugin (KRShadowsTop): the property 'top' is already a property of KRPlugin")));
    EXPECT_TRUE(report.contains(QStringLiteral("(Bad-Name<x>): the class name is not a plain name")));
    EXPECT_TRUE(report.contains(QStringLiteral("(KRBadProperty): the property name 'a b' is not a plain name")));
    EXPECT_TRUE(report.contains(QStringLiteral("(KRNotAPlugin): the superclass 'KRControl' is not a plug-in class")));
    EXPECT_TRUE(report.contains(QStringLiteral("(KRNoEnumSet): enumOptions required when propertyType is 'enum'")));
    // Gauge2.krplugin sorts after Gauge.krplugin. Its KRSampleGauge is therefore the second of the
    // name and is refused, while the first keeps its data.
    EXPECT_TRUE(report.contains(QStringLiteral("Gauge2.krplugin (KRSampleGauge): a class of this name exists already")));
    KRClassRegistry &registry = KRClassRegistry::sharedInstance();
    // Each refused class must be absent from the class registry and from the object-info catalogue
    // alike, so a refusal does not register a class halfway.
    for (const char *skipped : {"KRBrokenJSON", "KRTwice", "KRNotAPlugin", "KRNoEnumSet", "KRIgnoredFolder", "KRBadProperty", "KRShadowsTop"}) {
        EXPECT_FALSE(registry.classNamed(QLatin1String(skipped))) << skipped;
        EXPECT_FALSE(KRObjectInfo::sharedInstance().hasClass(QLatin1String(skipped))) << skipped;
    }

    // The first bundle in name order defined the class, with its data.
    const KRPluginClassData *data = KRPlugin::subclassData(QStringLiteral("KRSampleGauge"));
    ASSERT_TRUE(data);
    const QString bundle = KRPluginLoader::pluginsDirectory() + QStringLiteral("/Gauge.krplugin");
    // The base path is the copied bundle in the plug-ins folder, not the test-data original.
    EXPECT_EQ(data->pluginBasePath, bundle);
    // runtimeSource keeps the manifest's relative names, while designModeSource returns the bundle
    // path joined to the file name.
    EXPECT_EQ(data->runtimeSource, QStringList{QStringLiteral("gauge-runtime.js")});
    EXPECT_EQ(KRPlugin::designModeSource(QStringLiteral("KRSampleGauge")), bundle + QStringLiteral("/gauge-design.js"));
    // KRChildGauge's manifest names no scripts, yet it gets its superclass's run-time script as an
    // absolute path, so run-time scripts are inherited.
    EXPECT_EQ(KRPlugin::runtimeSourcePaths(QStringLiteral("KRChildGauge")),
              QStringList{bundle + QStringLiteral("/gauge-runtime.js")});
    EXPECT_EQ(KRPlugin::subclassData(QStringLiteral("KRSampleBadge"))->runtimeSource, QStringList{QStringLiteral("badge-runtime.js")});
    EXPECT_TRUE(registry.isKindOf(QStringLiteral("KRChildGauge"), QStringLiteral("KRPlugin")));
    // The sample's id base is "gauge". KRSampleBadge has none and falls back to "control", which
    // is also what the new badge's id "control1" shows further down.
    EXPECT_EQ(registry.idBase(QStringLiteral("KRSampleGauge")), QStringLiteral("gauge"));
    EXPECT_EQ(registry.idBase(QStringLiteral("KRSampleBadge")), QStringLiteral("control"));
    // Gathers each declared property's adapter options by name. The map's operator[] yields 0 for
    // a name that is missing, so a property the class lacks fails its comparison instead of
    // crashing.
    std::map<QString, std::uint32_t> options;
    for (const KRPropertyDescriptor &d : data->propertyDescriptors)
        options[d.propertyName()] = d.adapterOptions();
    EXPECT_EQ(options[QStringLiteral("caption")], 0x40040u);
    EXPECT_EQ(options[QStringLiteral("needleColor")], 0x40040u);
    EXPECT_EQ(options[QStringLiteral("value")], 0x40080u);
    EXPECT_EQ(options[QStringLiteral("showTicks")], 0x40100u);
    EXPECT_EQ(options[QStringLiteral("gaugeStyle")], 0x40000u);
    EXPECT_EQ(options[QStringLiteral("onLimit")], 0x40000u);
}

// Checks the rules on script paths and id bases: a file must lie inside its bundle and exist
// there, must not share a name with another bundle's script, and must not take the name of a file
// the build writes.
TEST(KRPluginLoader, ManifestFilesMustBeTheBundlesOwnAndNeverTakeABuiltFilesName)
{
    // Called only for its side effects: the KRPlugin base class the manifests below extend, and
    // the catalogue.
    loadSampleWithBrokenNeighbours(); // the plug-in base class and the catalogue
    // A fresh temporary folder, loaded through loadPluginsInDirectory, so only these bundles are
    // seen here.
    const QString folder = KRTest::makeTempDir(QStringLiteral("plugin-paths"));
    // This script lies beside the bundles, not in any of them. The "../" path and the symbolic
    // link below both lead to it.
    KRTest::writeFile(folder + QStringLiteral("/outside.js"), "steal();\n");
    // Writes a manifest wrapping the given class objects in a "classes" array, then writes each
    // listed file inside the bundle with placeholder script text.
    const auto bundle = [&](const char *name, const QByteArray &classes, const QStringList &files = {}) {
        writeBundle(folder, QLatin1String(name), "{\"classes\":[" + classes + "]}");
        for (const QString &file : files)
            KRTest::writeFile(folder + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('/') + file, "x();\n");
    };
    // Two classes in one bundle share shared.js, one naming it as a string and one in an array,
    // and both load. Sharing a name is refused only across bundles.
    bundle("A.krplugin",
           R"({"className":"KRPathsFirst","superClass":"KRPlugin","runtimeSource":"shared.js"},
              {"className":"KRPathsFirstToo","superClass":"KRPlugin","runtimeSource":["shared.js"],"designModeSource":"d.js"})",
           {QStringLiteral("shared.js"), QStringLiteral("d.js")});
    // The path differs from A's, lib/shared.js against shared.js, but the file name is the same.
    // The expected refusal shows that bundles are compared by file name.
    bundle("B.krplugin", R"({"className":"KRPathsSecond","superClass":"KRPlugin","runtimeSource":"lib/shared.js"})",
           {QStringLiteral("lib/shared.js")});
    // Each class in C breaks one rule: a parent-relative path, a link leading out, an absolute
    // path, a missing file, a file named like a build output, and an id base with quotes and
    // parentheses.
    bundle("C.krplugin",
           R"({"className":"KRPathsUp","superClass":"KRPlugin","runtimeSource":"../outside.js"},
              {"className":"KRPathsLinked","superClass":"KRPlugin","runtimeSource":"link.js"},
              {"className":"KRPathsAbsolute","superClass":"KRPlugin","designModeSource":"/etc/passwd"},
              {"className":"KRPathsMissing","superClass":"KRPlugin","runtimeSource":"missing.js"},
              {"className":"KRPathsBuilt","superClass":"KRPlugin","runtimeSource":["ok.js","KRObjects-min.js"]},
              {"className":"KRPathsIdBase","superClass":"KRPlugin","idBase":"x\"+alert(1)+\""})",
           {QStringLiteral("ok.js"), QStringLiteral("KRObjects-min.js")});
    // Making the link is asserted because it can fail. link.js lies inside the bundle's folder,
    // yet it is refused because it resolves to outside.js.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/outside.js"), folder + QStringLiteral("/C.krplugin/link.js")));

    KRPluginLoader loader;
    loader.loadPluginsInDirectory(folder);
    // Only A's two classes load. B's is refused for the shared name, and every class in C breaks a
    // rule.
    EXPECT_EQ(loader.loadedClasses(), (QStringList{QStringLiteral("KRPathsFirst"), QStringLiteral("KRPathsFirstToo")}));
    const QString report = loader.problems().join(QLatin1Char('\n'));
    for (const char *expected :
         {"B.krplugin (KRPathsSecond): the run-time script 'shared.js' has the name of a run-time script of A.krplugin (KRPathsFirst)",
          "(KRPathsUp): the run-time script '../outside.js' is not a file inside the plug-in",
          "(KRPathsLinked): the run-time script 'link.js' is not a file inside the plug-in",
          "(KRPathsAbsolute): the design script '/etc/passwd' is not a file inside the plug-in",
          "(KRPathsMissing): the run-time script 'missing.js' is not a file inside the plug-in",
          "(KRPathsBuilt): the run-time script 'KRObjects-min.js' has the name of a file the build writes",
          "(KRPathsIdBase): the id base 'x\"+alert(1)+\"' is not a plain name"})
        EXPECT_TRUE(report.contains(QLatin1String(expected))) << expected << "\n" << report.toStdString();
    // A refused class must be absent both from the registry and from the plug-in data table.
    for (const char *refused : {"KRPathsSecond", "KRPathsUp", "KRPathsLinked", "KRPathsAbsolute", "KRPathsBuilt", "KRPathsIdBase"}) {
        EXPECT_FALSE(KRClassRegistry::sharedInstance().classNamed(QLatin1String(refused))) << refused;
        EXPECT_FALSE(KRPlugin::subclassData(QLatin1String(refused))) << refused;
    }
}

// Checks that loading a plug-in class also fills the catalogue row the palette and inspector read:
// description, icon, help, properties, enum options and the inherited control rows.
TEST(KRPluginLoader, SampleClassIsInTheCatalogue)
{
    loadSampleWithBrokenNeighbours();
    KRObjectInfo &catalogue = KRObjectInfo::sharedInstance();
    const QString className = QStringLiteral("KRSampleGauge");
    ASSERT_TRUE(catalogue.hasClass(className));
    EXPECT_TRUE(catalogue.pluginObjects().contains(className));
    EXPECT_EQ(catalogue.objectDescription(className), QStringLiteral("A round gauge with a needle."));
    // The icon comes from the bundle, and a null icon would mean it was not found or not decoded.
    EXPECT_FALSE(catalogue.objectIcon(className).isNull());
    // The help HTML refers to files through the bundle's absolute path in the plug-ins folder.
    EXPECT_TRUE(catalogue.objectHelpHTML(className).contains(KRPluginLoader::pluginsDirectory() + QStringLiteral("/Gauge.krplugin")));
    EXPECT_TRUE(catalogue.isVisualObject(className));
    const KRPropertyInfo *value = catalogue.propertyInfoForProperty(QStringLiteral("value"), className);
    ASSERT_TRUE(value);
    // The manifest's default value is kept as the string "12".
    EXPECT_EQ(value->defaultValue, QStringLiteral("12"));
    // The gauge's enum options are registered under a name built from the class name and the
    // property.
    EXPECT_TRUE(catalogue.hasEnumOptions(QStringLiteral("KRSampleGauge_gaugeStyles")));
    // The inherited control rows come with it.
    EXPECT_TRUE(catalogue.propertyInfoForProperty(QStringLiteral("top"), className));
}

// Checks a plug-in object in output mode against golden files, then in design mode: where its
// element sits, which scripts its page sends, and when a redraw is sent.
TEST(KRPlugin, ObjectsRenderTakeInitialisersAndDrawInTheDesignView)
{
    loadSampleWithBrokenNeighbours();
    // The caption holds escaped quotes, so the golden HTML and initialisers also show how
    // attribute text is escaped.
    const QString xml = QStringLiteral("<KRSampleGauge id=\"gauge1\" top=\"5\" left=\"6\" width=\"100\" height=\"50\" caption=\"Fuel &quot;now&quot;\""
                                       " value=\"12\" showTicks=\"true\" gaugeStyle=\"flat\" onLimit=\"warn\"/>");
    // The second argument picks the mode: false builds the output page, and true below builds the
    // design view.
    auto output = krOpenPageProject(xml, false);
    ASSERT_TRUE(output);
    const auto built = output->krPages().first()->objectForID(QStringLiteral("gauge1"));
    ASSERT_TRUE(built);
    // The golden files are compared with the built element's HTML and with its initialiser lines.
    krExpectGolden(QStringLiteral("plugin-output.html"), built->domElement()->outerHTML() + QLatin1Char('\n'));
    krExpectGolden(QStringLiteral("plugin-initializers.txt"), krInitializerLines(built));

    auto design = krOpenPageProject(xml, true);
    const auto page = design->krPages().first();
    // The cast checks that the design-mode object was built as a KRPlugin, not as a generic
    // control.
    const auto gauge = std::dynamic_pointer_cast<KRPlugin>(page->objectForID(QStringLiteral("gauge1")));
    ASSERT_TRUE(gauge);
    EXPECT_EQ(gauge->domElement()->parentNode(), page->pageDivElement());
    // As the later counts show, each call returns the scripts sent to the page's script host since
    // the previous call.
    const QStringList scripts = krRunDesignScripts(page);
    // There are at least two scripts: the sample's design script and the gauge's draw call.
    ASSERT_EQ(scripts.size() >= 2, true);
    const QString designSource = QString::fromUtf8(KRTest::readFile(kSample + QStringLiteral("/gauge-design.js")));
    // The design script file is sent once and verbatim, even though the page may hold several
    // gauges.
    EXPECT_EQ(scripts.count(designSource), 1);
    EXPECT_TRUE(gauge->hasDesignModeScript());
    // The draw call comes last, after the design script it depends on.
    EXPECT_EQ(scripts.last(), gauge->designModeDrawScript());
    // The plug-ins folder varies from machine to machine, so it is replaced with a placeholder
    // before comparing. The replace works on a copy returned by designModeDrawScript.
    krExpectGolden(QStringLiteral("plugin-draw.js"),
                   gauge->designModeDrawScript().replace(KRPluginLoader::pluginsDirectory(), QStringLiteral("<plug-ins>")) +
                       QLatin1Char('\n'));
    QString errors;
    // krNodeAccepts parses the script, and any parse errors come back through errors for the
    // failure message.
    EXPECT_TRUE(krNodeAccepts(gauge->designModeDrawScript(), &errors)) << errors.toStdString();

    // Every change draws once.
    gauge->setValue(QStringLiteral("kr_caption"), QStringLiteral("Oil"));
    QStringList after = krRunDesignScripts(page);
    // A change sends exactly one script: the redraw, not the design script again.
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after.first().contains(QStringLiteral("\"caption\":\"Oil\"")));
    // The draw payload carries the changed value in JSON and the plug-in's path under _pluginPath.
    EXPECT_TRUE(after.first().contains(QStringLiteral("\"_pluginPath\":")));
    EXPECT_EQ(gauge->xmlElement().attribute(QStringLiteral("caption")), QStringLiteral("Oil"));

    // A new object of a class without id base numbers from "control".
    const auto badge = page->createNewObject(QStringLiteral("KRSampleBadge"), QString());
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->kr_id(), QStringLiteral("control1"));
    EXPECT_EQ(page->createNewObject(QStringLiteral("KRSampleGauge"), QString())->kr_id(), QStringLiteral("gauge2"));
    // The page's design document got the sample's design script once.
    EXPECT_EQ(krRunDesignScripts(page).count(designSource), 0);

    // A new view of the page gets the design script once more, before the gauge's drawing.
    DOMRecordingScriptHost next;
    // A new host stands for a new view. It must get the design script again, and before the draw
    // call that uses it.
    page->setScriptHost(&next);
    const QStringList again = krRunDesignScripts(page);
    EXPECT_EQ(again.count(designSource), 1);
    EXPECT_EQ(again.count(gauge->designModeDrawScript()), 1);
    EXPECT_LT(again.indexOf(designSource), again.indexOf(gauge->designModeDrawScript()));
    // next is a local variable, so the page is detached from it before the test returns and the
    // host is destroyed.
    page->setScriptHost(nullptr);
}

namespace {

// The text in UTF-16 (unit 2) or UCS-4 (unit 4), big- or little-endian, with or without a
// byte-order mark, its declaration (if any) saying so.
QByteArray inUnicode(const QByteArray &utf8, int unit, bool bigEndian, bool mark)
{
    // The declaration is rewritten so that it agrees with the new encoding. Text without a
    // declaration is left as it is, because replace finds nothing.
    QByteArray text = utf8;
    text.replace("encoding=\"UTF-8\"", unit == 2 ? "encoding=\"UTF-16\"" : "encoding=\"UCS-4\"");
    QList<uint> units;
    // The byte-order mark U+FEFF, when asked for, is the first unit, written in the same byte
    // order as the text.
    if (mark)
        units.append(0xFEFF);
    if (unit == 2) {
        // QString holds UTF-16, so a character outside the Basic Multilingual Plane comes out here
        // as two surrogate units.
        for (const QChar c : QString::fromUtf8(text))
            units.append(c.unicode());
    } else {
        // toUcs4 gives one 32-bit unit per code point, surrogate pairs combined.
        units += QString::fromUtf8(text).toUcs4();
    }
    QByteArray out;
    for (const uint u : units) {
        // Shift binds tighter than &, so each byte is (u >> shift) & 0xFF. For unit 2 and u =
        // 0x1234, big-endian writes 0x12 then 0x34, and little-endian writes 0x34 then 0x12.
        for (int b = 0; b < unit; ++b)
            out += char(u >> 8 * (bigEndian ? unit - 1 - b : b) & 0xFF);
    }
    return out;
}

QByteArray inUTF16(const QByteArray &utf8, bool bigEndian, bool mark)
{
    return inUnicode(utf8, 2, bigEndian, mark);
}

// The text in another encoding, by the C library's converter.
QByteArray inEncoding(const QByteArray &utf8, const char *encoding)
{
    // iconv_open takes the target encoding first, then the source. An encoding the C library does
    // not know makes it fail, and an empty array comes back.
    iconv_t converter = iconv_open(encoding, "UTF-8");
    if (converter == iconv_t(-1))
        return {};
    // iconv takes non-const char pointers, so it is given a copy of the input.
    QByteArray in = utf8;
    // The output is sized at four bytes per input byte. If that is too little, or a character
    // cannot be converted, iconv returns -1 and so does this function's empty result.
    QByteArray out(utf8.size() * 4, '\0');
    char *from = in.data();
    char *to = out.data();
    std::size_t left = std::size_t(in.size());
    std::size_t room = std::size_t(out.size());
    const std::size_t done = iconv(converter, &from, &left, &to, &room);
    iconv_close(converter);
    if (done == std::size_t(-1))
        return {};
    // room is what iconv left unused, so the output is cut to just the bytes it wrote.
    out.truncate(out.size() - qsizetype(room));
    return out;
}

// The process's resident memory, and the most it has held since resetPeakMemory, in KiB.
qint64 memoryLine(const char *name)
{
    // Linux-only: /proc/self/status has lines such as "VmRSS:    1234 kB". The value after the
    // name, trimmed and split at spaces, gives 1234.
    QFile status(QStringLiteral("/proc/self/status"));
    // A missing file or a missing line gives -1. Callers assert on a positive baseline before
    // comparing.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs is the kernel's request to reset the peak resident size (VmHWM) to
    // the current one. Anything but a full one-byte write gives -1.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    // The current resident size is the baseline a later VmHWM reading is compared with.
    return memoryLine("VmRSS:");
}

} // namespace

// What the application writes it reads again, in every encoding it reads: an object of every
// class of the palette and one of a plug-in class at the most attributes a plug-in's objects
// may carry are saved and read back, in UTF-8 and UTF-16; text at each bound of the reader is
// read, and one past it refused with the same message whatever its encoding; text beyond ASCII
// reads back exactly in UTF-16, UCS-4 and EBCDIC, and what is not read is refused naming its
// encoding and line, or, past the bound once in UTF-8, its size, before it is converted; a
// plug-in class past its bound is refused as it loads, naming it; a save that would not be read
// again is refused, and the file saved last is kept.
TEST(KRPluginLoader, WhatIsSavedIsReadAgainInEveryEncoding)
{
    loadSampleWithBrokenNeighbours();
    KRClassRegistry &registry = KRClassRegistry::sharedInstance();
    const QString base = QStringLiteral("KRPlugin");
    // Counts the named attributes a KRPlugin object is written with. Empty names in the table are
    // skipped.
    int inherited = 0;
    for (const QByteArray &name : *registry.attributeNames(base, registry.lastingDescriptorTable(base)))
        inherited += name.isEmpty() ? 0 : 1;
    // room is how many properties a plug-in class may add. An object of a class with room
    // properties carries exactly MaximumAttributes attributes.
    const int room = KRPluginLoader::MaximumAttributes - inherited;
    // Builds one class whose properties are p1 up to pN, with a comma before every property but
    // the first.
    const auto wideClass = [](const char *name, int properties) {
        QByteArray json = QByteArray("{\"className\":\"") + name + "\",\"superClass\":\"KRPlugin\",\"properties\":[";
        for (int n = 1; n <= properties; ++n)
            json += (n > 1 ? ",{\"propertyName\":\"p" : "{\"propertyName\":\"p") + QByteArray::number(n)
                + "\",\"propertyType\":\"string\"}";
        return json + "]}";
    };
    const QString folder = KRTest::makeTempDir(QStringLiteral("wide-plugins"));
    writeBundle(folder, QStringLiteral("Wide.krplugin"),
                "{\"classes\":[" + wideClass("KRWideAtLimit", room) + ',' + wideClass("KRWidePastLimit", room + 1)
                    + "]}");
    KRPluginLoader loader;
    loader.loadPluginsInDirectory(folder);
    EXPECT_EQ(loader.loadedClasses(), QStringList{QStringLiteral("KRWideAtLimit")});
    EXPECT_EQ(loader.problems(),
              QStringList{QStringLiteral("Wide.krplugin (KRWidePastLimit): its objects would carry %1 attributes (one "
                                         "for each property, its own %2 and those of KRPlugin), and an object of a "
                                         "plug-in may carry at most %3")
                              .arg(KRPluginLoader::MaximumAttributes + 1)
                              .arg(room + 1)
                              .arg(KRPluginLoader::MaximumAttributes)});
    EXPECT_FALSE(registry.classNamed(QStringLiteral("KRWidePastLimit")));

    // An object of each class of the palette, saved, opens again in either encoding.
    QString contents;
    QStringList classes;
    // Every instantiable control class in the catalogue goes into the page, the plug-in class just
    // loaded among them.
    for (const QString &className : KRObjectInfo::sharedInstance().classNames()) {
        if (registry.isInstantiable(className) && registry.isKindOf(className, QStringLiteral("KRControl")))
            classes.append(className);
    }
    ASSERT_TRUE(classes.contains(QStringLiteral("KRWideAtLimit")));
    // This floor keeps a near-empty catalogue from letting the round trip pass without testing
    // much.
    ASSERT_GT(classes.size(), 15);
    for (const QString &className : classes)
        contents += QStringLiteral("<%1 id=\"o%2\"/>").arg(className).arg(contents.size());
    std::shared_ptr<KRDocument> document;
    ASSERT_TRUE(krOpenPageProject(contents, false, &document));
    const QByteArray written = document->xmlDocument().xmlData();
    const KRResult<KRXMLDocument> read = KRXMLDocument::fromData(written);
    ASSERT_TRUE(read.ok()) << read.error().message().toStdString();
    const QList<KRXMLNode> wide = read.value().nodesForXPath(QStringLiteral("//KRWideAtLimit"));
    ASSERT_EQ(wide.size(), 1);
    // The writer's own output for the widest plug-in object carries exactly the plug-in bound, and
    // the reader takes it.
    EXPECT_EQ(wide.first().attributeNames().size(), KRPluginLoader::MaximumAttributes);
    for (const bool bigEndian : {false, true}) {
        // Little-endian gets a byte-order mark and big-endian none, so the reader must find the
        // order both from a mark and without one. Writing either back must give the same UTF-8
        // bytes.
        const KRResult<KRXMLDocument> again = KRXMLDocument::fromData(inUTF16(written, bigEndian, !bigEndian));
        ASSERT_TRUE(again.ok()) << again.error().message().toStdString();
        EXPECT_EQ(again.value().xmlData(), written);
    }
    const QString saved = KRTest::makeTempDir(QStringLiteral("wide-saved")) + QStringLiteral("/Wide.krproj");
    ASSERT_TRUE(document->saveToPackage(saved).ok());
    // The same document saved as a package opens again.
    EXPECT_TRUE(KRDocument::openPackage(saved).ok());

    // Text at each bound of the reader, and one past it, in every encoding.
    const auto attributes = [](int count, const char *prefix = " a", const char *value = "=\"1\"") {
        QByteArray text;
        for (int n = 1; n <= count; ++n)
            text += prefix + QByteArray::number(n) + value;
        return text;
    };
    // Declares prefixes p<from> up to p<from+count-1>, all bound to the same URI.
    const auto namespaces = [](int from, int count) {
        QByteArray text;
        for (int n = from; n < from + count; ++n)
            text += " xmlns:p" + QByteArray::number(n) + "=\"u\"";
        return text;
    };
    // Wraps depth-1 levels of <e> around <deepest/>, so the deepest element is at level depth.
    // nested(3) is <e><e><deepest/></e></e>.
    const auto nested = [](int depth) {
        return QByteArray("<e>").repeated(depth - 1) + "<deepest/>" + QByteArray("</e>").repeated(depth - 1);
    };
    // The root r plus n1 to n(count-1) make count different element names. names(3) is
    // <r><n1/><n2/></r>.
    const auto names = [](int count) {
        QByteArray text = "<r>";
        for (int n = 1; n < count; ++n)
            text += "<n" + QByteArray::number(n) + "/>";
        return text + "</r>";
    };
    const int bound = KRXMLDocument::MaximumAttributes;
    // Namespaces are split between the root and its child, so the count that matters is the
    // declarations in scope, inherited and own, not those on one element.
    const int half = KRXMLDocument::MaximumNamespaces / 2;
    const struct
    {
        const char *what;
        QByteArray text;
        QString refusal; // empty: read
    } shapes[] = {
        {"a thousand attributes", "<e" + attributes(1000) + "/>", {}},
        {"attributes at the bound", "<e" + attributes(bound) + "/>", {}},
        {"attributes past the bound", "<e" + attributes(bound + 1) + "/>",
         QStringLiteral("line 2: the element \u201Ce\u201D carries %1 attributes, and an element may carry at most %2.")
             .arg(bound + 1)
             .arg(bound)},
        {"namespaces at the bound", "<r" + namespaces(1, half) + "><e" + namespaces(half + 1, half) + "/></r>", {}},
        {"namespaces past the bound", "<r" + namespaces(1, half) + "><e" + namespaces(half + 1, half + 1) + "/></r>",
         QStringLiteral("line 2: the element \u201Ce\u201D has %1 namespace declarations in scope, and an element may "
                        "have at most %2.")
             .arg(2 * half + 1)
             .arg(2 * half)},
        {"depth at the bound", nested(KRXMLDocument::MaximumDepth), {}},
        {"depth past the bound", nested(KRXMLDocument::MaximumDepth + 1),
         QStringLiteral("line 2: the element \u201Cdeepest\u201D is nested %1 levels deep, and a document may nest "
                        "elements at most %2 levels deep.")
             .arg(KRXMLDocument::MaximumDepth + 1)
             .arg(KRXMLDocument::MaximumDepth)},
        {"names at the bound", names(KRXMLDocument::MaximumNames), {}},
        {"names past the bound", names(KRXMLDocument::MaximumNames + 1),
         QStringLiteral("line 2: the element \u201Cn%1\u201D takes the names of elements and attributes past %1 "
                        "different ones, the most a document may use.")
             .arg(KRXMLDocument::MaximumNames)},
        {"declared attributes", "<!DOCTYPE r [<!ATTLIST r" + attributes(3, " d", " CDATA \"1\"") + ">]><r/>",
         QStringLiteral("line 2: it declares attributes of the element \u201Cr\u201D, and documents that declare "
                        "attributes are not read.")},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        const QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + shape.text + '\n';
        int encoding = 0;
        // The same shape is tried in UTF-8, in UTF-16LE with a mark and in UTF-16BE without one.
        // inUTF16 rewrites the declaration so it names UTF-16.
        for (const QByteArray &encoded : {text, inUTF16(text, false, true), inUTF16(text, true, false)}) {
            SCOPED_TRACE(encoding++);
            const KRResult<KRXMLDocument> result = KRXMLDocument::fromData(encoded);
            // What the writer is about to write is checked the same way.
            const KRResult<void> checked = KRXMLDocument::checkShape(encoded);
            if (shape.refusal.isEmpty()) {
                EXPECT_TRUE(result.ok()) << result.error().message().toStdString();
                EXPECT_TRUE(checked.ok()) << checked.error().message().toStdString();
                continue;
            }
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), QStringLiteral("The XML text is refused: ") + shape.refusal);
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().message(), result.error().message());
        }
    }

    // Text in another encoding its declaration names is read in that one; one the library
    // does not know is refused, naming it.
    const KRResult<KRXMLDocument> latin1 =
        KRXMLDocument::fromData("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xE9\"/>\n");
    ASSERT_TRUE(latin1.ok()) << latin1.error().message().toStdString();
    EXPECT_EQ(latin1.value().rootElement().attribute(QStringLiteral("a")), QStringLiteral("caf\u00E9"));
    // However much white space its declaration holds.
    const KRResult<KRXMLDocument> spaced = KRXMLDocument::fromData(
        "<?xml version=\"1.0\"" + QByteArray(600, ' ') + "encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xE9\"/>\n");
    ASSERT_TRUE(spaced.ok()) << spaced.error().message().toStdString();
    EXPECT_EQ(spaced.value().rootElement().attribute(QStringLiteral("a")), QStringLiteral("caf\u00E9"));
    const KRResult<KRXMLDocument> unknown = KRXMLDocument::fromData("<?xml version=\"1.0\" encoding=\"X-NONE\"?>\n<r/>");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message(),
              QStringLiteral("The XML text is not well-formed: line 1: its encoding \u201CX-NONE\u201D is not supported."));

    // Text beyond ASCII and beyond the Basic Multilingual Plane reads back exactly in UTF-16
    // and UCS-4 of either order, with a byte-order mark or without, with a declaration or
    // without; in EBCDIC, in the code page its declaration names, which is read in EBCDIC.
    const QString words = QStringLiteral("caf\u00E9 \u6F22 \U0001F600");
    const QByteArray element = "<r a=\"" + words.toUtf8() + "\">\n" + words.toUtf8() + "\n</r>\n";
    const QByteArray declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element;
    const KRResult<KRXMLDocument> original = KRXMLDocument::fromData(declared);
    ASSERT_TRUE(original.ok()) << original.error().message().toStdString();
    // Each decoding must give the attribute and the text with its surrounding newlines, and must
    // write back the same bytes as the UTF-8 original.
    const auto expectWords = [&](const KRResult<KRXMLDocument> &read) {
        ASSERT_TRUE(read.ok()) << read.error().message().toStdString();
        EXPECT_EQ(read.value().rootElement().attribute(QStringLiteral("a")), words);
        EXPECT_EQ(read.value().rootElement().stringValue(), QLatin1Char('\n') + words + QLatin1Char('\n'));
        EXPECT_EQ(read.value().xmlData(), original.value().xmlData());
    };
    // 2 unit sizes × 2 byte orders × 2 mark choices × 2 declaration choices make 16 readings.
    // Without both mark and declaration, the encoding must be told from the bytes alone.
    for (const int unit : {2, 4}) {
        for (const bool bigEndian : {false, true}) {
            for (const bool mark : {false, true}) {
                for (const QByteArray &text : {declared, element}) {
                    SCOPED_TRACE(QStringLiteral("%1 bytes a unit, %2, %3 mark, %4 declaration")
                                     .arg(unit)
                                     .arg(bigEndian ? "big-endian" : "little-endian", mark ? "with" : "without",
                                          text == declared ? "with" : "without")
                                     .toStdString());
                    expectWords(KRXMLDocument::fromData(inUnicode(text, unit, bigEndian, mark)));
                }
            }
        }
    }
    for (const char *codePage : {"IBM037", "IBM500", "IBM1047", "IBM1026"}) {
        SCOPED_TRACE(codePage);
        // é is converted by iconv into each code page. The other two characters are given as
        // character references, because these code pages cannot hold them.
        const QByteArray referred = "<r a=\"caf\xC3\xA9 &#x6F22; &#x1F600;\">\ncaf\xC3\xA9 &#x6F22; &#x1F600;\n</r>\n";
        const QByteArray ebcdic =
            inEncoding(QByteArray("<?xml version=\"1.0\" encoding=\"") + codePage + "\"?>\n" + referred, codePage);
        // Asserting on the first bytes also stops the test if iconv knew no such code page and
        // returned an empty array.
        ASSERT_TRUE(ebcdic.startsWith("\x4C\x6F\xA7\x94"));
        expectWords(KRXMLDocument::fromData(ebcdic));
    }
    // Naming no code page, its characters common to all are read.
    EXPECT_TRUE(KRXMLDocument::fromData(inEncoding("<?xml version=\"1.0\"?>\n<r a=\"1\"/>\n", "IBM037")).ok());

    // What is not read is refused, naming its encoding rightly, and the line where its text
    // stops being proper text in it.
    const QString unreadable = QStringLiteral("The XML text is not well-formed: line %1: %2.");
    const struct
    {
        const char *what;
        QByteArray text;
        QString message;
    } unread[] = {
        {"UCS-4 in the order 2143, with a mark", QByteArray("\0\0\xFF\xFE\0\0<\0\0\0r\0\0\0/\0\0\0>\0", 20),
         unreadable.arg(1).arg("it is in UCS-4 with its bytes in the unusual order 2143, which is not read")},
        {"UCS-4 in the order 3412", QByteArray("\0<\0\0\0r\0\0\0/\0\0\0>\0\0", 16),
         unreadable.arg(1).arg("it is in UCS-4 with its bytes in the unusual order 3412, which is not read")},
        {"EBCDIC naming no EBCDIC code page",
         inEncoding("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r/>\n", "IBM037"),
         unreadable.arg(1).arg("it is in EBCDIC, and the encoding \u201CISO-8859-1\u201D its declaration names is no "
                               "EBCDIC code page")},
        {"a byte past ASCII on the third line", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r>\ncaf\xE9\n</r>\n",
         unreadable.arg(3).arg("it is not proper text in its encoding \u201CUS-ASCII\u201D")},
        {"half a surrogate pair on the fourth line",
         inUnicode("<r>\n\n\n", 2, false, true) + QByteArray("\x3D\xD8\x0A\x00", 4)
             + inUnicode("</r>", 2, false, false),
         unreadable.arg(4).arg("it is not proper text in its encoding \u201CUTF-16LE\u201D")},
    };
    for (const auto &text : unread) {
        SCOPED_TRACE(text.what);
        const KRResult<KRXMLDocument> result = KRXMLDocument::fromData(text.text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), text.message);
    }

    // Text whose UTF-8 form would be longer than a document may be is refused before any of it
    // is converted, saying so: 181 MiB of UTF-16 make 271 MiB of UTF-8.
    const QByteArray closing("<\0/\0r\0>\0", 8);
    QByteArray wideText("\xFF\xFE<\0r\0>\0", 8);
    // This counts the two-byte units that fill exactly 181 MiB after the 8-byte opening (mark
    // included) and before the 8-byte closing: (189792256 − 16) / 2 = 94896120.
    const qsizetype characters = ((qsizetype(181) << 20) - wideText.size() - closing.size()) / 2;
    wideText += QByteArray("\x22\x6F", 2).repeated(characters) + closing;
    // The text must be exactly 181 MiB, because the message states its size in whole MiB.
    ASSERT_EQ(wideText.size(), qsizetype(181) << 20);
    const QString tooLong = QStringLiteral("the text is 181 MiB in UTF-16LE, and longer than 256 MiB as UTF-8, more "
                                           "than a document may be");
    // The peak is reset just before the read, so VmHWM afterwards measures only what fromData
    // held.
    const qint64 resident = resetPeakMemory();
    ASSERT_GT(resident, 0);
    const KRResult<KRXMLDocument> huge = KRXMLDocument::fromData(wideText);
    const qint64 peak = memoryLine("VmHWM:");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().message(), QStringLiteral("The XML text is refused: ") + tooLong + QLatin1Char('.'));
    // 64 << 10 KiB is 64 MiB. Staying under it means the text was refused without a converted copy
    // being made, since that copy alone would exceed 256 MiB.
    EXPECT_LT(peak - resident, 64 << 10) << "KiB held past the text's own";
    const QString hugeFile = KRTest::makeTempDir(QStringLiteral("wide-text")) + QStringLiteral("/wide.xml");
    // The same bytes are written to a file for the fromFile check below. The array is then
    // cleared, so its memory is freed before the Latin-1 measurement.
    KRTest::writeFile(hugeFile, wideText);
    wideText.clear();
    // So is text of one byte a character: 129 MiB of Latin-1 make 258 MiB of UTF-8.
    QByteArray latinText = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>";
    // The filler is sized so that the header, the bytes and "</r>" (4 bytes) come to exactly 129
    // MiB.
    latinText += QByteArray((qsizetype(129) << 20) - latinText.size() - 4, '\xE9') + "</r>";
    const qint64 latinResident = resetPeakMemory();
    const KRResult<KRXMLDocument> latinHuge = KRXMLDocument::fromData(latinText);
    const qint64 latinPeak = memoryLine("VmHWM:");
    ASSERT_FALSE(latinHuge.ok());
    EXPECT_EQ(latinHuge.error().message(),
              QStringLiteral("The XML text is refused: the text is 129 MiB in ISO-8859-1, and longer than 256 MiB as "
                             "UTF-8, more than a document may be."));
    EXPECT_LT(latinPeak - latinResident, 64 << 10) << "KiB held past the text's own";
    latinText.clear();
    // fromFile refuses the file with its own message that wraps the same reason, quoting the
    // file's path.
    const KRResult<KRXMLDocument> hugeRead = KRXMLDocument::fromFile(hugeFile);
    ASSERT_FALSE(hugeRead.ok());
    EXPECT_EQ(hugeRead.error().message(),
              QStringLiteral("The file \"%1\" is too large to open: %2.").arg(hugeFile, tooLong));
    QFile::remove(hugeFile);


    // A project at each bound, with what saving it adds, opens, is edited, saves and opens
    // again; one past a bound that saving would pass is refused as it opens, naming the object
    // and what to do, before the user works on it. Save writes to every object, to the
    // project's settings (each setting is set once) and to the root element ("appVersion").
    const auto package = [](const QString &contents, const QString &settings = {}, const QString &root = {}) {
        const QString path = KRTest::makeTempDir(QStringLiteral("bounds")) + QStringLiteral("/Bounds.krproj");
        QDir().mkpath(path + QStringLiteral("/kr-web"));
        QByteArray xml = krProjectXML(QStringLiteral("<KRPage id=\"page1\" title=\"One\"><KRContents>%1</KRContents></KRPage>")
                                          .arg(contents),
                                      QStringLiteral("JQMVersion=\"1.4\"") + settings);
        if (!root.isNull()) {
            const QByteArray version = "appVersion=\"" + KRDocument::applicationShortVersion().toUtf8() + '"';
            xml.replace(version, root.toUtf8());
        }
        KRTest::writeFile(path + QStringLiteral("/project.xml"), xml);
        return path;
    };
    // Gives every setting a value of its kind, so the save writes all of them to the settings
    // element.
    const auto setEverySetting = [](KRProject &project) {
        for (const QByteArray &name : KRDocument::projectSettingNames()) {
            const QString key = QString::fromUtf8(name);
            if (key.endsWith(QLatin1String("Includes")))
                project.setValue(key, QStringList{QStringLiteral("a.js")});
            else if (key == QLatin1String("snapGrid"))
                project.setSnapGrid(10);
            else if (key == QLatin1String("designTarget"))
                project.setValue(key, QStringLiteral("iPad"));
            else if (key == QLatin1String("JQMVersion") || key == QLatin1String("startPage"))
                project.setValue(key, key == QLatin1String("JQMVersion") ? QStringLiteral("1.4") : QStringLiteral("page1"));
            else
                project.setValue(key, true);
        }
    };
    // Returns an empty string when the project opens, is edited, saves and opens again. Otherwise
    // it returns the failed stage, then the error message.
    const auto editSaveAndOpen = [&setEverySetting](const QString &path) {
        const KRResult<std::shared_ptr<KRDocument>> opened = KRDocument::openPackage(path);
        if (!opened)
            return QStringLiteral("not opened: ") + opened.error().message();
        const KRResult<std::shared_ptr<KRProject>> project = KRProject::create(opened.value(), false);
        if (!project || project.value()->krPages().isEmpty())
            return QStringLiteral("no project");
        const std::shared_ptr<KRPage> page = project.value()->krPages().first();
        page->setValue(QStringLiteral("kr_title"), QStringLiteral("Edited"));
        // The label is edited only when the page has one, since most of the shapes below hold none
        // with this id.
        if (const auto label = page->objectForID(QStringLiteral("label")))
            label->setValue(QStringLiteral("kr_fontSize"), QStringLiteral("18px"));
        setEverySetting(*project.value());
        if (const KRResult<void> saved = opened.value()->save(); !saved)
            return QStringLiteral("not saved: ") + saved.error().message();
        const KRResult<std::shared_ptr<KRDocument>> again = KRDocument::openPackage(path);
        return again ? QString() : QStringLiteral("not opened again: ") + again.error().message();
    };
    int own = 0;          // the attributes a label is written with
    qint64 ownBytes = 0;  // and the bytes they take, empty
    for (const QByteArray &name : *registry.attributeNames(QStringLiteral("KRLabel"), registry.lastingDescriptorTable(QStringLiteral("KRLabel")))) {
        own += name.isEmpty() ? 0 : 1;
        // Each name adds 4 bytes for the leading space, the equals sign and two quotes. A name
        // "text" takes 8 bytes as ' text=""'.
        ownBytes += name.isEmpty() ? 0 : name.size() + 4;
    }
    // The names the save writes into every document count against the reader's bound on names.
    const int writtenNames = int(KRDocument::adaptersAdditions().names->size());
    // Spreads count new attribute names, zz<from> and up, over labels of at most 900 each. A count
    // of 2000 gives labels l0 and l900 with 900 names each, and l1800 with 200.
    const auto foreignNames = [](int from, int count) {
        QString labels;
        for (int n = 0; n < count; n += 900) {
            labels += QStringLiteral("<KRLabel id=\"l%1\"").arg(n);
            for (int m = n; m < std::min(count, n + 900); ++m)
                labels += QStringLiteral(" zz%1=\"\"").arg(from + m);
            labels += QStringLiteral("/>");
        }
        return labels;
    };
    // The label holds MaximumDepth − 6 levels of <e>, a row that must open, edit, save and open
    // again.
    const QString deep = QStringLiteral("<e>").repeated(KRXMLDocument::MaximumDepth - 6) + QStringLiteral("</e>").repeated(KRXMLDocument::MaximumDepth - 6);
    const int settings = int(KRDocument::projectSettingNames().size());
    const QString attributesPast = QStringLiteral(
        "the element \u201C%1\u201D carries %2 attributes, %3 with those written for it, and an element may carry at "
        "most %4. That is %5: remove attributes that Korvane does not use from it in a text editor, then open the "
        "project again.");
    const struct
    {
        const char *what;
        QString contents;
        QString refusal; // empty: opens, saves after an edit, and opens again
        QString settings = {}; // attributes of the settings element past its "JQMVersion"
        QString root = {};     // the root's attributes, in place of its "appVersion"
    } bounds[] = {
        {"settings", {}, {}, QString::fromLatin1(attributes(bound - settings, " s"))},
        {"settings past", {},
         attributesPast.arg(QStringLiteral("KRProject"))
             .arg(bound - settings + 2)
             .arg(bound + 1)
             .arg(bound)
             .arg(QStringLiteral("the project\u2019s settings (the element \u201CKRProject\u201D)")),
         QString::fromLatin1(attributes(bound - settings + 1, " s"))},
        {"root", {}, {}, {},
         QStringLiteral("appVersion=\"%1\"").arg(KRDocument::applicationShortVersion())
             + QString::fromLatin1(attributes(bound - 1, " r"))},
        {"root past, no version", {},
         attributesPast.arg(QStringLiteral("KRProjectDocument"))
             .arg(bound)
             .arg(bound + 1)
             .arg(bound)
             .arg(QStringLiteral("the root element \u201CKRProjectDocument\u201D of the project file")),
         {}, QString::fromLatin1(attributes(bound, " r"))},
        {"attributes", QStringLiteral("<KRLabel id=\"label\"%1/>").arg(QString::fromLatin1(attributes(bound - own, " x"))), {}},
        {"attributes past", QStringLiteral("<KRLabel id=\"label\"%1/>").arg(QString::fromLatin1(attributes(bound - own + 1, " x"))),
         QStringLiteral("the element \u201CKRLabel\u201D with the id \u201Clabel\u201D carries %1 attributes, %2 with those "
                        "written for it, and an element may carry at most %3. That is the KRLabel \u201Clabel\u201D on the "
                        "page \u201Cpage1\u201D: remove attributes that Korvane does not use from it in a text editor, then "
                        "open the project again.")
             .arg(bound - own + 2)
             .arg(bound + 1)
             .arg(bound)},
        {"names", foreignNames(0, KRXMLDocument::MaximumNames - writtenNames), {}},
        {"names past", foreignNames(0, KRXMLDocument::MaximumNames - writtenNames + 1),
         QStringLiteral("takes the names of elements and attributes past %1 different ones with the %2 written into "
                        "every such document, the most a document may use. Remove names that Korvane does not use from "
                        "the project in a text editor, then open it again.")
             .arg(KRXMLDocument::MaximumNames)
             .arg(writtenNames)},
        {"namespaces", QStringLiteral("<KRLabel id=\"label\"%1/>").arg(QString::fromLatin1(namespaces(0, KRXMLDocument::MaximumNamespaces))), {}},
        {"depth", QStringLiteral("<KRLabel id=\"label\">%1</KRLabel>").arg(deep), {}},
        {"size past", QStringLiteral("<KRLabel/>").repeated(int(KRXMLDocument::MaximumFileSize / ownBytes) + 1000),
         QStringLiteral("written again with what is written for its elements, it would take")},
    };
    for (const auto &shape : bounds) {
        SCOPED_TRACE(shape.what);
        // Each row gets a fresh package. A refusal must come when the project opens, before any
        // edit or save.
        const QString path = package(shape.contents, shape.settings, shape.root);
        const QString outcome = editSaveAndOpen(path);
        if (shape.refusal.isEmpty()) {
            EXPECT_TRUE(outcome.isEmpty()) << outcome.toStdString();
        } else {
            EXPECT_TRUE(outcome.startsWith(QStringLiteral("not opened: "))) << outcome.toStdString();
            EXPECT_TRUE(outcome.contains(shape.refusal)) << outcome.toStdString();
        }
    }

    // What Open refuses past the reader, given through the model, is refused by Save naming
    // the object, and the file saved last is kept: items nested deeper than JSON may be.
    const QString modelPath = package(QStringLiteral("<JQMListView id=\"list\">[]</JQMListView>"
                                                     "<KRFunction id=\"compute\" serverFunction=\"No\" arguments=\"\"/>"));
    const KRResult<std::shared_ptr<KRDocument>> modelDocument = KRDocument::openPackage(modelPath);
    ASSERT_TRUE(modelDocument.ok());
    const KRResult<std::shared_ptr<KRProject>> modelProject = KRProject::create(modelDocument.value(), true);
    ASSERT_TRUE(modelProject.ok());
    const std::shared_ptr<KRPage> modelPage = modelProject.value()->krPages().first();
    // The file as saved, kept to show that a refused save leaves it untouched.
    const QByteArray savedText = KRTest::readFile(modelPath + QStringLiteral("/project.xml"));
    const struct
    {
        const char *object;
        const char *key;
        QString value;
        QString refusal;
    } unsaved[] = {
        {"list", "kr_items", QStringLiteral("[").repeated(600) + QStringLiteral("]").repeated(600),
         QStringLiteral("because the JQMListView \u201Clist\u201D on the page \u201Cpage1\u201D: its value \u201Citems\u201D "
                        "nests arrays and objects 600 levels deep")},
    };
    for (const auto &edit : unsaved) {
        SCOPED_TRACE(edit.key);
        const auto object = modelPage->objectForID(QString::fromLatin1(edit.object));
        ASSERT_TRUE(object);
        const QString before = object->value(QString::fromLatin1(edit.key));
        // The deep value goes in through the model, not the file, so only Save can catch it.
        object->setValue(QString::fromLatin1(edit.key), edit.value);
        const KRResult<void> saved = modelDocument.value()->save();
        ASSERT_FALSE(saved.ok());
        EXPECT_TRUE(saved.error().message().contains(edit.refusal)) << saved.error().message().toStdString();
        EXPECT_EQ(KRTest::readFile(modelPath + QStringLiteral("/project.xml")), savedText);
        // The old value is put back. The save after the loop shows that a refused save does not
        // stop the next one.
        object->setValue(QString::fromLatin1(edit.key), before);
    }
    EXPECT_TRUE(modelDocument.value()->save().ok());

    // A paste that would leave the project past a bound is refused at once, saying why, and
    // nothing is pasted: 100 new names into a project 50 short of the bound on names.
    const QString crowded = package(QStringLiteral("<KRLabel id=\"label\"/>")
                                    + foreignNames(0, KRXMLDocument::MaximumNames - writtenNames - 50));
    const KRResult<std::shared_ptr<KRDocument>> crowdedDocument = KRDocument::openPackage(crowded);
    ASSERT_TRUE(crowdedDocument.ok()) << crowdedDocument.error().message().toStdString();
    const KRResult<std::shared_ptr<KRProject>> crowdedProject = KRProject::create(crowdedDocument.value(), true);
    ASSERT_TRUE(crowdedProject.ok());
    const std::shared_ptr<KRPage> crowdedPage = crowdedProject.value()->krPages().first();
    const qsizetype objects = crowdedPage->kr_objects().size();
    // Each copied label brings its own attribute name, yy<n>, so pasting count labels adds count
    // new names.
    const auto copiedNames = [](int count) {
        QString labels = QStringLiteral("<objects>");
        for (int n = 0; n < count; ++n)
            labels += QStringLiteral("<KRLabel id=\"copy%1\" yy%1=\"\"/>").arg(n);
        return labels + QStringLiteral("</objects>");
    };
    // The scripted service records alerts instead of showing them. The one it replaces is restored
    // before the test ends.
    auto alerts = std::make_shared<KRScriptedAlertService>();
    const auto previous = KRAlertService::setCurrent(alerts);
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, copiedNames(100));
    // A refused paste returns no objects and raises one alert. The page keeps its object count,
    // checked below.
    EXPECT_TRUE(crowdedPage->pasteObjects().isEmpty());
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(alerts->shownAlerts().at(0).messageText, QStringLiteral("The objects could not be pasted."));
    EXPECT_TRUE(alerts->shownAlerts().at(0).informativeText.startsWith(
        QStringLiteral("With them the project could not be saved, because ")))
        << alerts->shownAlerts().at(0).informativeText.toStdString();
    EXPECT_TRUE(alerts->shownAlerts().at(0).informativeText.contains(
        QStringLiteral("past %1 different ones").arg(KRXMLDocument::MaximumNames)))
        << alerts->shownAlerts().at(0).informativeText.toStdString();
    EXPECT_EQ(crowdedPage->kr_objects().size(), objects);
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, copiedNames(10));
    // Ten new names fit within the 50 left, so all ten labels are pasted.
    EXPECT_EQ(crowdedPage->pasteObjects().size(), 10);
    KRAlertService::setCurrent(previous);
    // The successful paste added no alert to the one recorded before.
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    // With the ten pasted labels the project is still within its bounds, so it saves and opens
    // again.
    ASSERT_TRUE(crowdedDocument.value()->save().ok());
    EXPECT_TRUE(KRDocument::openPackage(crowded).ok());
}
