/*
 * Exercises KRUserDefaults, a file-backed settings store that resolves each key through three
 * tiers: a stored value, then a registered default, then an initial value. Every test except the
 * last builds its own instance on a path from freshFile. The tests cover tier precedence, when
 * valueChanged and per-key observers fire, how types and lists survive a round trip through the
 * file, reading and rewriting files saved in UTF-16 or UCS-4, lenient typed accessors, and where
 * the process-wide shared instance keeps its file.
 */
#include <platform/foundation/KRUserDefaults.h>

#include "KRTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QStringList>

#include <memory>

namespace {
// Each call gives a path that does not exist yet. The copy in the persistence test relies on this,
// since QFile::copy fails when the target already exists.
QString freshFile()
{
    return KRTest::makeTempDir("defaults") + "/Korvane.conf";
}
} // namespace

TEST(KRUserDefaults, StoredBeatsRegisteredBeatsInitialAndRemoveFallsBack)
{
    KRUserDefaults defaults(freshFile());
    // With no tier holding the key, value() returns an invalid QVariant rather than an empty
    // string.
    EXPECT_FALSE(defaults.value("jquery-mobile-css").isValid());

    defaults.registerInitialValues({{"jquery-mobile-css", "initial.css"}});
    EXPECT_EQ(defaults.stringValue("jquery-mobile-css"), "initial.css");

    // The default is registered after the initial value yet wins, so precedence depends on tier,
    // not on the order of calls.
    defaults.registerDefaults({{"jquery-mobile-css", "registered.css"}});
    EXPECT_EQ(defaults.stringValue("jquery-mobile-css"), "registered.css");

    defaults.setValue("jquery-mobile-css", "stored.css");
    EXPECT_EQ(defaults.stringValue("jquery-mobile-css"), "stored.css");
    EXPECT_TRUE(defaults.hasStoredValue("jquery-mobile-css"));

    // Removing drops only the stored tier, so the registered default shows again and the initial
    // value stays hidden.
    defaults.removeObject("jquery-mobile-css");
    EXPECT_FALSE(defaults.hasStoredValue("jquery-mobile-css"));
    EXPECT_EQ(defaults.stringValue("jquery-mobile-css"), "registered.css");

    // an invalid value removes as well
    defaults.setValue("jquery-mobile-css", "stored.css");
    // An invalid QVariant is treated as removal, not stored as an empty value.
    defaults.setValue("jquery-mobile-css", QVariant());
    EXPECT_EQ(defaults.stringValue("jquery-mobile-css"), "registered.css");
}

TEST(KRUserDefaults, ChangeSignalOnlyWhenTheEffectiveValueChanges)
{
    KRUserDefaults defaults(freshFile());
    QStringList signalled;
    QStringList observed;
    QObject::connect(&defaults, &KRUserDefaults::valueChanged,
                     [&](const QString &key) { signalled << key; });
    // The callback gets the key and its new effective value; the returned token is held for the
    // whole test.
    auto token = defaults.observe("autosavesInPlace", [&](const QString &key, const QVariant &value) {
        observed << key + "=" + value.toString();
    });

    // The effective value goes from invalid to false, which counts as one change.
    defaults.registerDefaults({{"autosavesInPlace", false}});
    EXPECT_EQ(signalled, (QStringList{"autosavesInPlace"}));

    // storing the value it already has changes nothing visible
    defaults.setValue("autosavesInPlace", false);
    EXPECT_EQ(signalled.size(), 1);
    // nor does a lower tier under a registered default
    defaults.registerInitialValues({{"autosavesInPlace", true}});
    // Initial values rank below the registered false, so the effective value is still false and no
    // signal fires.
    EXPECT_EQ(signalled.size(), 1);

    defaults.setValue("autosavesInPlace", true);
    EXPECT_EQ(signalled.size(), 2);
    EXPECT_EQ(observed.last(), "autosavesInPlace=true");

    // removal falls back to the registered false: a change
    defaults.removeObject("autosavesInPlace");
    // Three changes so far: registering false, storing true, and this removal back to false.
    EXPECT_EQ(signalled.size(), 3);
    EXPECT_EQ(observed.last(), "autosavesInPlace=false");
    // removing again: nothing stored, nothing happens
    defaults.removeObject("autosavesInPlace");
    EXPECT_EQ(signalled.size(), 3);

    // other keys do not reach this observer
    defaults.setValue("hostingPassword", "AB12");
    EXPECT_EQ(observed.size(), 3);
    EXPECT_EQ(signalled.last(), "hostingPassword");
}

TEST(KRUserDefaults, ValuesPersistAcrossInstancesWithTypesReadBack)
{
    const QString file = freshFile();
    const QVariantList devices{QVariantMap{{"id", "user-1"}, {"width", 320}},
                               QVariantMap{{"id", "user-2"}, {"width", 768}}};
    {
        // The inner scope ends this instance's life, and the file checked below exists afterwards.
        KRUserDefaults defaults(file);
        defaults.setValue("showGrid", true);
        defaults.setValue("gridSize", 8);
        defaults.setValue("zoom", 0.75);
        // The second path contains a comma, so a list that was split on commas would come back
        // with three entries instead of two.
        defaults.setValue("recentProjects", QStringList{"/a/One.krproj", "/b/Two, with comma.krproj"});
        defaults.setValue("singleItem", QStringList{"only"});
        defaults.setValue("userDevices", devices);
        defaults.setValue("window", QVariantMap{{"x", 10}, {"title", "Main"}});
        // Three bytes including a NUL and 0xff check that raw binary data survives the text file
        // unchanged.
        defaults.setValue("userDeviceArchive", QByteArray("\x00\x01\xff", 3));
    }
    EXPECT_TRUE(QFileInfo::exists(file));

    KRUserDefaults reread(file);
    EXPECT_TRUE(reread.boolValue("showGrid"));
    EXPECT_EQ(reread.integerValue("gridSize"), 8);
    EXPECT_DOUBLE_EQ(reread.doubleValue("zoom"), 0.75);
    EXPECT_EQ(reread.value("recentProjects").toStringList(),
              (QStringList{"/a/One.krproj", "/b/Two, with comma.krproj"}));
    EXPECT_EQ(reread.value("singleItem").toStringList(), (QStringList{"only"}));
    // As the next session reads the file (this process keeps what it wrote in memory).
    const QString copy = freshFile();
    // Copying to a new path makes the new instance parse the written file itself rather than share
    // this process's memory.
    ASSERT_TRUE(QFile::copy(file, copy));
    KRUserDefaults nextSession(copy);
    EXPECT_EQ(nextSession.arrayValue("singleItem"), (QVariantList{"only"})) << "a list of one is still a list";
    EXPECT_EQ(nextSession.arrayValue("recentProjects").size(), 2);
    const QVariantList readDevices = reread.arrayValue("userDevices");
    ASSERT_EQ(readDevices.size(), 2);
    EXPECT_EQ(readDevices[1].toMap().value("id").toString(), "user-2");
    EXPECT_EQ(readDevices[1].toMap().value("width").toInt(), 768);
    // sameValue compares the nested lists and maps as whole values, not as single entries.
    EXPECT_TRUE(KRUserDefaults::sameValue(reread.value("userDevices"), devices));
    EXPECT_EQ(reread.dictionaryValue("window").value("title").toString(), "Main");
    EXPECT_EQ(reread.value("userDeviceArchive").toByteArray(), QByteArray("\x00\x01\xff", 3));

    // a stored number that came back as text does not count as a change when set again
    int changes = 0;
    QObject::connect(&reread, &KRUserDefaults::valueChanged, [&] { ++changes; });
    reread.setValue("gridSize", 8);
    reread.setValue("showGrid", true);
    EXPECT_EQ(changes, 0);
}

// A settings file in UTF-16 or UCS-4 (saved so by an editor) is read, and written again in
// UTF-8 with every key and value; read as it was, it was taken for no settings, then written
// over with its keys full of zero bytes. One that is no proper text is left as it is.
TEST(KRUserDefaults, SettingsInUnicodeAreReadAndOthersLeftAsTheyAre)
{
    const QString recent = QStringLiteral("/home/caf\u00E9/\u6F22\U0001F600.krproj");
    const QString text = QStringLiteral("[General]\r\nrecentProject=") + recent + QStringLiteral("\r\nshowGrid=true\r\n");
    // The opening text varies what comes before the group, so encodings without a byte order mark
    // must be recognised from content other than a leading group line.
    const struct
    {
        const char *what;
        QStringConverter::Encoding encoding;
        bool mark;
        const char16_t *opening; // what the file starts with before its group
    } forms[] = {
        {"UTF-16LE with a mark", QStringConverter::Utf16LE, true, u""},
        {"UTF-16BE with a mark", QStringConverter::Utf16BE, true, u""},
        {"UTF-16LE without a mark", QStringConverter::Utf16LE, false, u""},
        {"UCS-4LE with a mark", QStringConverter::Utf32LE, true, u""},
        {"UTF-16LE without a mark, a comment first", QStringConverter::Utf16LE, false, u"; by an editor\r\n"},
        {"UTF-16BE without a mark, a comment first", QStringConverter::Utf16BE, false, u"# by an editor\r\n"},
        {"UCS-4BE without a mark, a blank line first", QStringConverter::Utf32BE, false, u"\r\n"},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.what);
        const QString file = freshFile();
        // WriteBom puts a byte order mark first only for forms whose mark flag is set.
        QStringEncoder encoder(form.encoding, form.mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        KRTest::writeFile(file, encoder.encode(QString::fromUtf16(form.opening) + text));
        {
            KRUserDefaults defaults(file);
            EXPECT_EQ(defaults.stringValue("recentProject"), recent);
            EXPECT_TRUE(defaults.boolValue("showGrid"));
            // A changed value makes the instance write the file, so the checks below see the
            // rewritten form, not the editor's.
            defaults.setValue("zoom", 2);
        }
        const QByteArray written = KRTest::readFile(file);
        EXPECT_TRUE(written.contains("[General]")) << written.toStdString();
        // UTF-16 and UCS-4 encode ASCII with zero bytes, so having none shows the rewrite is in
        // UTF-8.
        EXPECT_FALSE(written.contains('\0'));
        KRUserDefaults next(file);
        EXPECT_EQ(next.stringValue("recentProject"), recent);
        EXPECT_TRUE(next.boolValue("showGrid"));
        EXPECT_EQ(next.integerValue("zoom"), 2);
    }

    // Half a surrogate pair: the file is kept as it is, whatever is changed and however it ends;
    // what can be read is, and a change lasts the session.
    const QString file = freshFile();
    // The bytes 3D D8 read in little-endian order give 0xD83D, a high surrogate, and the 'x' after
    // it is not a low surrogate.
    const QByteArray broken = QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(text)
        + QByteArray("\x3D\xD8", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(u"x=1\r\n");
    KRTest::writeFile(file, broken);
    {
        KRUserDefaults defaults(file);
        EXPECT_EQ(defaults.stringValue("recentProject"), recent);
        defaults.setValue("zoom", 2);
        EXPECT_EQ(defaults.integerValue("zoom"), 2);
        // Even an explicit synchronize leaves the file as it was; only the in-memory value holds
        // 2.
        defaults.synchronize();
    }
    EXPECT_EQ(KRTest::readFile(file), broken);
}

TEST(KRUserDefaults, TypedAccessorsReadTextAndNumbers)
{
    KRUserDefaults defaults(freshFile());
    defaults.registerDefaults({{"yes", "YES"}, {"trueText", "true"}, {"zeroText", "0"},
                               {"word", "maybe"}, {"number", 2.9}, {"numberText", "3.5"},
                               {"list", QVariantList{1, 2}}});
    // Text such as "YES" and "true" reads as true, while "0", "maybe" and a missing key read as
    // false.
    EXPECT_TRUE(defaults.boolValue("yes"));
    EXPECT_TRUE(defaults.boolValue("trueText"));
    EXPECT_FALSE(defaults.boolValue("zeroText"));
    EXPECT_FALSE(defaults.boolValue("word"));
    EXPECT_FALSE(defaults.boolValue("missing"));
    EXPECT_TRUE(defaults.boolValue("number"));
    // Integer reads truncate: 2.9 gives 2 and the text "3.5" gives 3, while doubleValue keeps 3.5.
    EXPECT_EQ(defaults.integerValue("number"), 2);
    EXPECT_EQ(defaults.integerValue("numberText"), 3);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("numberText"), 3.5);
    EXPECT_EQ(defaults.stringValue("number"), "2.9");
    // A list has no string form, so stringValue gives an empty string, and arrayValue of plain
    // text gives an empty list.
    EXPECT_EQ(defaults.stringValue("list"), "");
    EXPECT_EQ(defaults.arrayValue("list").size(), 2);
    EXPECT_TRUE(defaults.arrayValue("word").isEmpty());
}

TEST(KRUserDefaults, SharedInstanceUsesTheConfigFolder)
{
    const QString path = KRUserDefaults::sharedInstance().filePath();
    // Both sides are converted to std::string so that gtest prints readable paths if they differ.
    EXPECT_EQ(path.toStdString(), (KRTest::sandboxDir() + "/config/Korvane/Korvane.conf").toStdString());
    // Equal addresses show that sharedInstance returns one object on every call.
    EXPECT_EQ(&KRUserDefaults::sharedInstance(), &KRUserDefaults::sharedInstance());
}
