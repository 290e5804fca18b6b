// Opening a large project in design mode (pages with their headless design documents) and
// changing properties through the model, its XML and the design document.
// Targets: opening under 1 s; one property change under 20 us on average. Opening one page
// of many objects grows with the object count as the 50-page project does (compare the
// per-object time of BM_OpenOnePage/5000 with BM_OpenProjectInDesignMode's 2,000 objects,
// and BM_OpenOnePage/1250 with /5000), and stays a small multiple of reading its XML; 5,000
// copies of one id cost about what 5,000 distinct ids do. Deleting, putting back and pasting
// all of a page's objects grow with their number.

#include <bench/support/KRBenchControl.h>
#include <bench/support/KRBenchSupport.h>
#include <bench/support/KRBenchTargets.h>
#include <model/KRDocument.h>
#include <model/KRPage.h>
#include <core/KRXMLDocument.h>
#include <model/KRProject.h>
#include <platform/foundation/KRUndoManager.h>

#include <QElapsedTimer>

#include <algorithm>
#include <vector>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPages = 50;
constexpr int kObjectsPerPage = 40;

// One element per object.
QByteArray objectXML(int o)
{
    const QByteArray n = QByteArray::number(o);
    return "<KRBenchControl id=\"c" + n + "\" top=\"" + QByteArray::number(o * 12) + "\" left=\"" + n
           + "\" color=\"red\" backgroundColor=\"#fff\" title=\"t" + n + "\" text=\"Label " + n + "\"/>";
}

QString writePackage(const QTemporaryDir &folder)
{
    return KRBench::writePackage(folder.path(), KRBench::generatedProjectXML(kPages, kObjectsPerPage, objectXML));
}

void BM_OpenProjectInDesignMode(benchmark::State &state)
{
    KRBench::registerBenchControl();
    QTemporaryDir folder;
    KRBench::openRepeatedly(state, writePackage(folder), kPages, kObjectsPerPage, "open_ms", 1000);
    state.counters["per_object"] = benchmark::Counter(static_cast<double>(kPages * kObjectsPerPage),
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenProjectInDesignMode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each iteration changes 10,000 properties spread over every page and object; the reported
// time per change is the counter "per_change".
void BM_ChangeProperties(benchmark::State &state)
{
    KRBench::registerBenchControl();
    QTemporaryDir folder;
    KRBench::changeProperties(state, writePackage(folder),
                              {"kr_top", "kr_left", "kr_color", "kr_backgroundColor", "kr_title", "kr_text"}, "change_us", 20);
}
BENCHMARK(BM_ChangeProperties)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One page holding state.range(0) objects: opened whole (XML, objects, design document) each
// iteration. The counter "per_object" is the time per object.
void BM_OpenOnePage(benchmark::State &state)
{
    KRBench::registerBenchControl();
    QTemporaryDir folder;
    const int objects = static_cast<int>(state.range(0));
    const QString package = KRBench::writePackage(folder.path(), KRBench::generatedProjectXML(1, objects, objectXML));
    KRBench::openRepeatedly(state, package, 1, objects);
    state.counters["per_object"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenOnePage)->Arg(1250)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same page with every object under one id: each copy after the first is renamed on the
// way in ("c", "c2", "c3", ...) and reported.
void BM_OpenOnePageOfOneID(benchmark::State &state)
{
    KRBench::registerBenchControl();
    QTemporaryDir folder;
    const int objects = static_cast<int>(state.range(0));
    const auto sameID = [](int o) {
        QByteArray xml = objectXML(o);
        return xml.replace("id=\"c" + QByteArray::number(o) + '"', "id=\"c\"");
    };
    const QString package = KRBench::writePackage(folder.path(), KRBench::generatedProjectXML(1, objects, sameID));
    KRBench::openRepeatedly(state, package, 1, objects);
    state.counters["per_object"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenOnePageOfOneID)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor of the above: reading the same project.xml of 5,000 objects into an XML document,
// as a project is read.
// Each iteration also checks the text's shape alone, as reading does before the parser sees it,
// and writes the text as saving does, then reads it as Save does before it lands
// (KRDocument::readProject, Open's whole check; figure save_over_write: writing and that read
// over writing):
// figure, reading over reading without that check, each the median of its iterations (target:
// at most 1.1).
void BM_ReadProjectXMLOfOnePage(benchmark::State &state)
{
    KRBench::registerBenchControl();
    const QByteArray xml = KRBench::generatedProjectXML(1, static_cast<int>(state.range(0)), objectXML);
    // As a project opens: with room for what saving it adds.
    const KRXMLDocument::Additions additions = KRDocument::adaptersAdditions();
    std::vector<double> reads;
    std::vector<double> checks;
    std::vector<double> writes;
    std::vector<double> saveReads;
    const KRResult<KRXMLDocument> opened = KRXMLDocument::fromData(xml, additions);
    if (!opened) {
        state.SkipWithError("the generated project.xml did not parse");
        return;
    }
    const KRXMLDocument written = opened.value();
    QElapsedTimer timer;
    for (auto _ : state) {
        {
            timer.start();
            KRResult<KRXMLDocument> document = KRXMLDocument::fromData(xml, additions);
            reads.push_back(double(timer.nsecsElapsed()));
            if (!document) {
                state.SkipWithError("the generated project.xml did not parse");
                return;
            }
            benchmark::DoNotOptimize(document.value().rootElement());
        }
        state.PauseTiming();
        timer.start();
        const KRResult<void> checked = KRXMLDocument::checkShape(xml, additions);
        checks.push_back(double(timer.nsecsElapsed()));
        if (!checked) {
            state.SkipWithError("the generated project.xml was refused");
            return;
        }
        // Saving writes the text, then reads it as Open would before it lands. What it made is
        // let go before the timing resumes: the read timed is the read alone.
        {
            timer.start();
            const QByteArray text = written.xmlData();
            writes.push_back(double(timer.nsecsElapsed()));
            timer.start();
            const KRResult<KRXMLDocument> saveable = KRDocument::readProject(text, KRDocument::ProjectText::Written);
            saveReads.push_back(double(timer.nsecsElapsed()));
            if (!saveable) {
                state.SkipWithError("Save would refuse the generated project");
                return;
            }
        }
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> &times) {
        std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
        return times[times.size() / 2];
    };
    const double read = median(reads);
    const double check = median(checks);
    const double write = median(writes);
    state.counters["shape_check_ms"] = check / 1e6;
    // What saving the page costs over writing its text alone, now that the text is read before
    // it lands (informational).
    state.counters["save_over_write"] = (write + median(saveReads)) / write;
    // The same with the reader alone, as Save read its text back before (informational).
    state.counters["parse_over_write"] = (write + read) / write;
    KRBench::reportTarget(state, "read_over_read_without_shape_check", read / (read - check), 1.1);
}
BENCHMARK(BM_ReadProjectXMLOfOnePage)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reading costs time in proportion to the text, whatever its shape: a page of objects that each
// carry as many attributes as an element may (1,024) against a page of plain objects of the same
// length, both read as XML and opened as projects (each the best of the iterations), and the
// 1.1 MB of one object of 100,000 attributes, refused before the parser meets it, or left unread
// after an error before it. Figures: the two ratios (target: at most 5; the parser compares each
// attribute of an element with the ones before it, so that this ratio grows with the bound: 4.3
// at 1,024, 2.1 at 256) and the times of the refusal and of the error (each under 20 ms).
void BM_ReadingGrowsWithTheTextWhateverItsShape(benchmark::State &state)
{
    KRBench::registerBenchControl();
    constexpr int crowdedObjects = 2400;
    const auto crowdedXML = [](int o) {
        QByteArray xml = objectXML(o);
        xml.chop(2);
        for (int n = 1; n < KRXMLDocument::MaximumAttributes - 6; ++n)
            xml += " a" + QByteArray::number(n) + "=\"" + QByteArray::number(n % 97) + '"';
        return xml + "/>";
    };
    const QByteArray crowded = KRBench::generatedProjectXML(1, crowdedObjects, crowdedXML);
    // As many plain objects as make the same length.
    const int plainObjects = int(qint64(crowdedObjects) * crowded.size() / KRBench::generatedProjectXML(1, crowdedObjects, objectXML).size());
    const QByteArray plain = KRBench::generatedProjectXML(1, plainObjects, objectXML);
    QByteArray refused = "<objects><KRBenchControl";
    for (int n = 1; n <= 100000; ++n)
        refused += " a" + QByteArray::number(n) + "=\"1\"";
    refused += "/></objects>";
    // The same tag in a comment that the parser leaves at a character it refuses.
    const QByteArray malformed = "<objects><!-- \x01 " + refused.mid(9, refused.size() - 19) + " --></objects>";
    QTemporaryDir folder;
    const QString packages[2] = {KRBench::writePackage(folder.path() + QStringLiteral("/plain"), plain),
                                 KRBench::writePackage(folder.path() + QStringLiteral("/crowded"), crowded)};
    const QByteArray *texts[2] = {&plain, &crowded};
    double read[2] = {1e300, 1e300};
    double open[2] = {1e300, 1e300};
    double refusal = 1e300;
    double stop = 1e300;
    QElapsedTimer timer;
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            timer.start();
            const KRResult<KRXMLDocument> document = KRXMLDocument::fromData(*texts[s]);
            read[s] = std::min(read[s], double(timer.nsecsElapsed()) / 1e6);
            if (!document) {
                state.SkipWithError("a generated project.xml did not parse");
                return;
            }
            timer.start();
            const KRBench::Opened opened = KRBench::openProject(packages[s]);
            open[s] = std::min(open[s], double(timer.nsecsElapsed()) / 1e6);
            if (!opened.project) {
                state.SkipWithError("a generated project did not open");
                return;
            }
        }
        timer.start();
        const KRResult<KRXMLDocument> document = KRXMLDocument::fromData(refused);
        refusal = std::min(refusal, double(timer.nsecsElapsed()) / 1e6);
        if (document) {
            state.SkipWithError("the object of 100,000 attributes was read");
            return;
        }
        timer.start();
        const KRResult<KRXMLDocument> stopped = KRXMLDocument::fromData(malformed);
        stop = std::min(stop, double(timer.nsecsElapsed()) / 1e6);
        if (stopped) {
            state.SkipWithError("the malformed text was read");
            return;
        }
    }
    state.counters["bytes"] = double(crowded.size());
    state.counters["plain_bytes"] = double(plain.size());
    state.counters["read_plain_ms"] = read[0];
    state.counters["read_crowded_ms"] = read[1];
    state.counters["open_plain_ms"] = open[0];
    state.counters["open_crowded_ms"] = open[1];
    KRBench::reportTarget(state, "many_attributes_read_over_plain", read[1] / read[0], 5.0);
    KRBench::reportTarget(state, "many_attributes_open_over_plain", open[1] / open[0], 5.0);
    KRBench::reportTarget(state, "refused_100000_attributes_ms", refusal, "ms", 20, KRBench::Bound::Below);
    KRBench::reportTarget(state, "malformed_before_100000_attributes_ms", stop, "ms", 20, KRBench::Bound::Below);
}
BENCHMARK(BM_ReadingGrowsWithTheTextWhateverItsShape)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// All the objects of one page deleted at once, the deletion undone and redone, and all of them
// copied and pasted, on pages of 1,000 and 4,000 objects (each the best of the iterations).
// Figures: each command's growth, its time at 4,000 over its time at 1,000 (target: at most 5,
// where a cost that grew with the square would read 16), and at 4,000 its time over opening
// the same page whole (objects, XML and design document; target: at most 1).
void BM_EditsOfManyObjects(benchmark::State &state)
{
    KRBench::registerBenchControl();
    enum Command { Delete, Undo, Redo, Paste, Open, Commands };
    const char *names[Commands] = {"delete", "undo_delete", "redo_delete", "paste", "open"};
    const int sizes[2] = {1000, 4000};
    double best[2][Commands];
    std::fill(&best[0][0], &best[0][0] + 2 * Commands, 1e300);
    QTemporaryDir folder;
    QString packages[2];
    for (int s = 0; s < 2; ++s)
        packages[s] = KRBench::writePackage(folder.path() + QStringLiteral("/%1").arg(s),
                                            KRBench::generatedProjectXML(1, sizes[s], objectXML));
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            QElapsedTimer timer;
            timer.start();
            const KRBench::Opened opened = KRBench::openProject(packages[s]);
            const double open = double(timer.nsecsElapsed()) / 1e6;
            if (!opened.project) {
                state.SkipWithError("the generated project did not open");
                return;
            }
            const auto page = opened.project->krPages().first();
            KRUndoManager &undo = opened.document->undoManager();
            undo.setGroupsByEvent(false);
            QList<std::shared_ptr<KRObject>> objects;
            for (const auto &object : page->kr_objects())
                objects.append(object);
            page->pasteboardCopyObjects(objects);
            const auto time = [&timer](const std::function<void()> &command) {
                timer.restart();
                command();
                return double(timer.nsecsElapsed()) / 1e6;
            };
            const double times[Commands] = {
                time([&] { page->deleteObjects(objects, QStringLiteral("Delete")); }),
                time([&] { undo.undo(); }),
                time([&] { undo.redo(); }),
                time([&] { page->pasteObjects(); }),
                open,
            };
            if (page->kr_objects().size() != sizes[s]) {
                state.SkipWithError("the paste did not give back every object");
                return;
            }
            for (int c = 0; c < Commands; ++c)
                best[s][c] = std::min(best[s][c], times[c]);
        }
    }
    for (int c = 0; c < Commands; ++c)
        for (int s = 0; s < 2; ++s)
            state.counters[std::string(names[c]) + "_ms_" + std::to_string(sizes[s])] = best[s][c];
    for (int c = 0; c < Open; ++c) {
        KRBench::reportTarget(state, std::string("many_objects_growth_") + names[c], best[1][c] / best[0][c], 5.0);
        KRBench::reportTarget(state, std::string("many_objects_") + names[c] + "_over_open", best[1][c] / best[1][Open], 1.0);
    }
}
BENCHMARK(BM_EditsOfManyObjects)->Unit(benchmark::kMillisecond)->Iterations(3);
