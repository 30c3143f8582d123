// One run on its own thread: the operation, the NVDS reload and the save.
#include "ui/run_worker.h"

#include "images/image_files.h"

#include <algorithm>

namespace halyard {
namespace {

std::atomic<int> g_liveRuns{0};
std::atomic<int> g_mostRunsAtOnce{0};

// Counts the run while it is alive.
class LiveRun {
public:
    LiveRun()
    {
        const int now = ++g_liveRuns;
        int most = g_mostRunsAtOnce.load();
        while (now > most && !g_mostRunsAtOnce.compare_exchange_weak(most, now)) {
        }
    }
    ~LiveRun() { --g_liveRuns; }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
};

}  // namespace

RunWorker::RunWorker(ILink& link, const std::atomic<bool>& cancelRequested, RunJob job, QObject* context,
                     IRunView& view)
    : m_link(link), m_cancel(cancelRequested), m_job(std::move(job)), m_observer(context, view)
{
    OperationInputs& inputs = m_job.inputs;
    inputs.reloadNvds = [this](NvdsImage& image, IObserver& observer) {
        return LoadNvdsImage(image, m_job.nvdsPath, observer);
    };
    inputs.saveSettings = [this] {
        if (!m_job.ini)
            return;
        // A failed write is not reported: the run succeeded all the same.
        if (const std::optional<AppSettings> settings = m_observer.settingsToSave())
            settings->save(*m_job.ini);
    };
}

int RunWorker::liveRuns()
{
    return g_liveRuns.load();
}

int RunWorker::mostRunsAtOnce()
{
    return g_mostRunsAtOnce.load();
}

void RunWorker::run()
{
    LiveRun live;
    IspOperation operation(m_link, SteadyClock::instance(), m_observer, m_cancel, m_job.inputs);
    m_outcome = operation.run().outcome;
}

}  // namespace halyard
