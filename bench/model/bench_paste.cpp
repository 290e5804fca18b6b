// Pasting one object grows with what is pasted, not with the project: one control copied and
// pasted on the first page of projects of 1, 50 and 720 pages (the largest 10.5 MB of
// project.xml, as a large project of a user's), each paste undone before the next. Paste checks
// what it adds by Save's rules (KRDocument::checkSaveable given the copies); the way it checked
// before, writing the whole project with the copies in place and reading the text again
// (KRDocument::readProject), is timed in the same run on the same copies, and a paste that way
// is the paste less its own check plus that one. Times are the thread's processor time, each
// the best of its runs.
// Figures: paste_growth_720_over_1, the paste into 720 pages over the paste into one (target:
// at most 1.5); paste_<n>_over_whole_project_check, each paste over a paste that writes and
// reads the whole project (target: at most 1.1, no slower); save_check_over_read_720, Save's
// check of the 720-page project (the text written, then read as Open reads it) over the text
// written and read alone, as Save read it back before (target: at most 1.1).

#include <bench/support/KRBenchControl.h>
#include <bench/support/KRBenchSupport.h>
#include <bench/support/KRBenchTargets.h>
#include <core/KRXMLDocument.h>
#include <model/KRDocument.h>
#include <model/KRProject.h>
#include <platform/foundation/KRUndoManager.h>

#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

namespace {

// 20 controls a page, each with a text of some 600 characters, every other one a list whose
// items are kept as JSON, as a list view keeps them: 720 pages take 10.5 MB.
constexpr int kObjectsPerPage = 20;

QByteArray objectXML(int o)
{
    const QByteArray n = QByteArray::number(o);
    const QByteArray list = o % 2 ? QByteArray() : QByteArray("List");
    const QByteArray items = list.isEmpty() ? QByteArray() : QByteArray(" items=\"[{&quot;title&quot;:&quot;One&quot;},{&quot;title&quot;:&quot;Two&quot;}]\"");
    return "<KRBench" + list + "Control id=\"c" + n + "\" top=\"" + QByteArray::number(o * 12) + "\" left=\"" + n
           + "\" color=\"red\" backgroundColor=\"#fff\" title=\"t" + n + "\" text=\"" + QByteArray("Label text. ").repeated(48) + n
           + '"' + items + "/>";
}

// The best of the times: what the machine's other work added to the others is left out.
double best(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

// The processor time of this thread, as the user's wait on a busy machine is not.
class ThreadClock
{
public:
    void start() { m_start = now(); }
    double ms() const { return (now() - m_start) / 1e6; }

private:
    static double now()
    {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return double(time.tv_sec) * 1e9 + double(time.tv_nsec);
    }
    double m_start = now();
};

void BM_PasteGrowsWithWhatIsPasted(benchmark::State &state)
{
    KRBench::registerBenchControl();
    const int sizes[] = {1, 50, 720};
    constexpr int kPastes = 25;
    QTemporaryDir folder;
    for (auto _ : state) {
        double paste[3] = {};
        double lastRound[3] = {};
        double saveCheck = 0;
        double saveRead = 0;
        for (int s = 0; s < 3; ++s) {
            const KRBench::Opened opened = KRBench::openProject(KRBench::writePackage(
                folder.path() + QStringLiteral("/%1").arg(sizes[s]),
                KRBench::generatedProjectXML(sizes[s], kObjectsPerPage, objectXML)));
            if (!opened.project) {
                state.SkipWithError("the generated project did not open");
                return;
            }
            const KRXMLDocument xml = opened.document->xmlDocument();
            const auto page = opened.project->krPages().first();
            KRUndoManager &undo = opened.document->undoManager();
            undo.setGroupsByEvent(false);
            const std::shared_ptr<KRObject> copied = page->objectForID(QStringLiteral("c1"));
            page->pasteboardCopyObjects({copied});
            KRXMLNode contents = copied->xmlElement().parent();
            std::vector<double> pastes;
            std::vector<double> ownChecks;
            std::vector<double> wholeChecks;
            ThreadClock timer;
            // The pastes first, each undone: the whole project written and read between two
            // of them would leave the next one the memory it freed to take up again.
            KRXMLNode copy;
            // The first paste of the process makes what every paste shares (the names saving
            // writes, ...): one paste first, not timed.
            if (page->pasteObjects().size() != 1) {
                state.SkipWithError("the paste did not give one object");
                return;
            }
            undo.undo();
            for (int n = 0; n < kPastes; ++n) {
                timer.start();
                const QList<std::shared_ptr<KRObject>> pasted = page->pasteObjects();
                pastes.push_back(timer.ms());
                if (pasted.size() != 1) {
                    state.SkipWithError("the paste did not give one object");
                    return;
                }
                if (copy.isNull())
                    copy = xml.importNode(pasted.first()->xmlElement());
                undo.undo();
            }
            // Then the same copy in the same place, checked both ways.
            contents.appendChild(copy);
            for (int n = 0; n < kPastes; ++n) {
                timer.start();
                const KRResult<void> added = KRDocument::checkSaveable(xml, {copy});
                ownChecks.push_back(timer.ms());
                timer.start();
                const KRResult<KRXMLDocument> whole = KRDocument::readProject(xml.xmlData(), KRDocument::ProjectText::Written);
                wholeChecks.push_back(timer.ms());
                if (!added || !whole) {
                    state.SkipWithError("the paste was refused");
                    return;
                }
            }
            copy.detach();
            paste[s] = best(pastes);
            lastRound[s] = paste[s] - best(ownChecks) + best(wholeChecks);
            state.counters["own_check_ms_" + std::to_string(sizes[s])] = best(ownChecks);
            if (sizes[s] == 720) {
                state.counters["project_xml_mb"] = double(xml.xmlData().size()) / (1 << 20);
                // Save's check against the text written and read alone, as Save read it back
                // before it was read as Open reads it.
                std::vector<double> checks;
                std::vector<double> reads;
                std::vector<double> walks;
                // Each way keeps the text it wrote to the end, as Save keeps it to write it.
                for (int n = 0; n < 7; ++n) {
                    timer.start();
                    QByteArray checked;
                    const bool saveable = KRDocument::checkSaveable(xml, {}, &checked).ok();
                    checks.push_back(timer.ms());
                    // The document read is let go within the time, as Save lets it go.
                    timer.start();
                    const QByteArray text = xml.xmlData();
                    const bool read = KRXMLDocument::fromData(text, KRDocument::adaptersAdditions()).ok();
                    reads.push_back(timer.ms());
                    // As the last check read it: its values walked for JSON whenever the whole
                    // text held more brackets than one value may nest.
                    timer.start();
                    const QByteArray walkedText = xml.xmlData();
                    const bool walked = KRDocument::readProject(walkedText, KRDocument::ProjectText::Opened).ok();
                    walks.push_back(timer.ms());
                    if (!saveable || !read || !walked) {
                        state.SkipWithError("Save would refuse the generated project");
                        return;
                    }
                }
                saveCheck = best(checks);
                saveRead = best(reads);
                state.counters["save_check_walking_ms_720"] = best(walks);
            }
        }
        for (int s = 0; s < 3; ++s) {
            const std::string pages = std::to_string(sizes[s]);
            state.counters["paste_ms_" + pages] = paste[s];
            state.counters["whole_project_check_paste_ms_" + pages] = lastRound[s];
            KRBench::reportTarget(state, "paste_" + pages + "_over_whole_project_check", paste[s] / lastRound[s], 1.1);
        }
        state.counters["save_check_ms_720"] = saveCheck;
        state.counters["write_and_read_ms_720"] = saveRead;
        KRBench::reportTarget(state, "paste_growth_720_over_1", paste[2] / paste[0], 1.5);
        state.counters["whole_project_check_growth_720_over_1"] = lastRound[2] / lastRound[0];
        KRBench::reportTarget(state, "save_check_over_read_720", saveCheck / saveRead, 1.1);
    }
}
BENCHMARK(BM_PasteGrowsWithWhatIsPasted)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
