/*
 * Takes a target through one programming pass: connect, identify, erase, program, optionally
 * verify, and start the application. run() connects and hands over to runConnected(), which
 * identifies the target and lets pass() do the work in an order the steps depend on. Steps report
 * Ok, Failed or Cancelled, and the run then leaves through endPass(), cancelRun() or
 * endWithoutConnection(), which close the channel and tell the observer the outcome. The cancel
 * flag is shared with the channel and is looked at again at the end, so a step that failed because
 * of a cancel still ends as cancelled.
 */
#include "operation/isp_operation.h"

#include "protocol/crc16.h"
#include "operation/run_messages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

namespace halyard {

// Images and counters are passed on as pointers, so both must outlive the operation. The counters
// are updated in place, which lets them add up over several passes.
OperationInputs operationInputs(const RunRequest& request, const OperationOptions& options, RunImages& images,
                                RunCounters& counters)
{
    OperationInputs inputs;
    inputs.connection = request.connection();
    inputs.flashClockText = request.flashClockText;
    inputs.options = options;
    inputs.images = &images;
    inputs.counters = &counters;
    return inputs;
}

// m_isp is built on m_channel, so the channel must be declared first in the class. The body reads
// the connection from m_inputs because inputs has been moved from by then.
IspOperation::IspOperation(ILink& link, IClock& clock, IObserver& observer, const std::atomic<bool>& cancelRequested,
                           OperationInputs inputs)
    : m_clock(clock),
      m_observer(observer),
      m_cancel(cancelRequested),
      m_inputs(std::move(inputs)),
      m_channel(link, clock, observer, cancelRequested),
      m_isp(m_channel)
{
    m_channel.setSettings(m_inputs.connection);
}

// format must hold exactly one int conversion; text beyond 159 characters is cut off.
void IspOperation::statusNumber(const char* format, std::uint32_t n)
{
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<int>(n));
    status(text);
}

void IspOperation::message(const char* text, MessageIcon icon)
{
    m_observer.showMessage({text, {}, icon});
}

void IspOperation::field(Field f, std::uint32_t value)
{
    m_observer.setField(f, std::to_string(static_cast<int>(value)));
}

RunOutcome IspOperation::run()
{
    if (!connect(HandshakeMode{}))
        return endWithoutConnection();
    return runConnected();
}

bool IspOperation::connect(HandshakeMode mode)
{
    return m_channel.connect(mode);
}

// Needs a successful connect() first. Identification failures end the pass as failed before
// anything is erased or written.
RunOutcome IspOperation::runConnected()
{
    m_observer.runConnected();

    // The bootloader takes a fresh pseudo-random word with every pass.
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    m_randomWord = std::uniform_int_distribution<std::uint32_t>(0, 32767)(generator);

    if (m_isp.readVersion() >= kReadFailed) {
        message(texts::kReadVersionFailed);
        return endPass(false, now());
    }
    if (m_isp.readChipId() >= kReadFailed) {
        message(texts::kReadChipIdFailed);
        return endPass(false, now());
    }
    // The flash id is asked for in either case, but a failure counts only when the run works on
    // flash.
    if (m_isp.readFlashId() >= kReadFailed && flash()) {
        message(texts::kReadFlashIdFailed);
        return endPass(false, now());
    }
    const OperationOptions& o = m_inputs.options;
    if ((o.downloadApp || o.verify) && !m_isp.selectMemory(flash()))
        return endPass(false, now());

    // Taken after identification, so the time reported at the end covers the pass alone.
    const std::uint32_t passStart = now();
    switch (pass()) {
    case Step::Ok:
        return endPass(true, passStart);
    case Step::Failed:
        return endPass(false, passStart);
    case Step::Cancelled:
        break;
    }
    return cancelRun();
}

IspOperation::Step IspOperation::pass()
{
    const OperationOptions& o = m_inputs.options;
    const AppImage& app = m_inputs.images->app;
    // The hook is optional. It runs before the first erase, and a false from it fails the pass
    // with the target's memory still unchanged.
    if (m_inputs.beforeFirstWrite && !m_inputs.beforeFirstWrite())
        return Step::Failed;

    if (o.downloadApp) {
        if (flash() && eraseApplication() != Step::Ok)
            return Step::Failed;

        const std::uint32_t tProgram = now();
        // Stays 0 when the run does not go to flash; otherwise flashSetUp replaces it with the
        // application's address.
        std::uint32_t address = 0;
        if (flash() && flashSetUp(address) != Step::Ok)
            return Step::Failed;
        if (!m_isp.setAddress(address))
            return Step::Failed;
        const Step pages =
            programPages(app.bytes.data(), app.length, address,
                         {texts::kProgrammingPage, texts::kProgrammingRemainder}, OnCancel::EndRun);
        if (pages != Step::Ok)
            return pages;
        // Includes the flash set-up, as the clock was read before it; the erase has its own field.
        field(Field::ProgramTime, now() - tProgram);

        if (flash()) {
            if (o.verify) {
                const std::uint32_t t = now();
                status(texts::kVerifying);
                if (!verifyImage())
                    return Step::Failed;
                field(Field::VerifyTime, now() - t);
            }
            if (o.ota && !writeOtaLoaderArea())
                return Step::Failed;
            if (o.flashLock) {
                status(texts::kProtecting);
                if (!m_isp.exchange(IspCommand::ProtectFlash))
                    return Step::Failed;
            }
        }
    }

    if (o.downloadData && flash()) {
        const Step data = programDataImage();
        // A cancel also becomes Failed here; endPass checks the flag and still reports it as
        // cancelled.
        if (data != Step::Ok) {
            message(texts::kDataDownloadFailed);
            return Step::Failed;
        }
    }
    if (o.downloadNvds) {
        const Step nvds = programNvds();
        if (nvds != Step::Ok)
            return nvds;
    }
    // Comes last because the bootloader gives up control: a flash run reboots, any other starts
    // the application directly.
    const IspCommand start = flash() ? IspCommand::Reboot : IspCommand::RunApp;
    return m_isp.exchange(start) ? Step::Ok : Step::Failed;
}

// Stops at the first group that fails, and the erase time is shown only when all groups succeeded.
IspOperation::Step IspOperation::eraseApplication()
{
    const std::uint32_t t = now();
    status(texts::kErasing);
    for (const EraseGroup& g : applicationErasePlan(m_inputs.options, m_inputs.images->app))
        if (!m_isp.eraseSectors(g.address, g.count))
            return Step::Failed;
    field(Field::EraseTime, now() - t);
    return Step::Ok;
}

// Sends what the bootloader must know before the first page: random word, clock, flash commands,
// then the image's addresses, length and CRC. address is set only on success, so the caller must
// not use it after a failure.
IspOperation::Step IspOperation::flashSetUp(std::uint32_t& address)
{
    const OperationOptions& o = m_inputs.options;
    const AppImage& app = m_inputs.images->app;
    if (!m_isp.completedCommand(IspCommand::SetRandomWord, m_randomWord))
        return Step::Failed;
    if (!m_isp.setFlashClock(m_inputs.flashClockText, m_inputs.connection.crystal))
        return Step::Failed;
    status(texts::kWritingFlashCommands);
    if (!m_isp.setFlashCommands())
        return Step::Failed;
    if (o.ota && !writeOtaHeader())
        return Step::Failed;
    if (!m_isp.completedCommand(IspCommand::SetRamAddress, kAppRamAddress) ||
        !m_isp.completedCommand(IspCommand::SetResetAddress, app.resetAddress) ||
        !m_isp.completedCommand(IspCommand::SetImageLength, app.length) ||
        !m_isp.completedCommand(IspCommand::SetImageCrc, app.crc))
        return Step::Failed;
    if (o.fastBoot && !m_isp.completedCommand(IspCommand::SetFastBoot, kFastBootMagic))
        return Step::Failed;
    if (!m_isp.completedCommand(IspCommand::SetImageAddress, o.appAddress))
        return Step::Failed;
    address = o.appAddress;
    return Step::Ok;
}

IspOperation::Step IspOperation::programChunk(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t address)
{
    return m_isp.programPage(address, {bytes, count}) ? Step::Ok : Step::Failed;
}

// Sends the full pages, then the rest. Two pages and 10 bytes take three rounds, the last with 10
// bytes; exactly two pages leave a rest of 0 and the third round stops at once, as does the first
// for an empty image. address advances with each page sent and so ends just past the last one.
IspOperation::Step IspOperation::programPages(const std::uint8_t* bytes, std::uint32_t length,
                                              std::uint32_t& address, const PageTexts& texts, OnCancel onCancel)
{
    const std::uint32_t pages = length / kPageSize;
    const std::uint32_t rest = length % kPageSize;
    m_progressDone = 0;
    m_progressTotal = length;
    m_observer.progress(0, length);
    for (std::uint32_t p = 0; p <= pages; ++p) {
        const std::uint32_t count = p < pages ? kPageSize : rest;
        if (count == 0)
            break;
        // The caller chooses what a cancel means: EndRun gives Cancelled, other values except None
        // give Failed, and None ignores the flag here.
        if (onCancel != OnCancel::None && cancelled())
            return onCancel == OnCancel::EndRun ? Step::Cancelled : Step::Failed;
        if (p < pages && texts.page)
            statusNumber(texts.page, p + 1);
        else if (p == pages && texts.remainder)
            statusNumber(texts.remainder, rest);
        if (programChunk(bytes + p * kPageSize, count, address) != Step::Ok)
            return Step::Failed;
        address += count;
        m_progressDone += count;
        m_observer.progress(m_progressDone, m_progressTotal);
    }
    return Step::Ok;
}

bool IspOperation::verifyImage()
{
    return m_isp.exchange(IspCommand::Verify);
}

// Cancelling takes precedence even over a pass that succeeded, and such a pass is not counted.
// passStart matters only for success, so early failures can pass the current time.
RunOutcome IspOperation::endPass(bool passOk, std::uint32_t passStart)
{
    if (cancelled())
        return cancelRun();
    m_channel.close();
    RunCounters& c = *m_inputs.counters;
    ++c.passCount;
    std::uint32_t elapsed = 0;
    if (passOk)
        elapsed = now() - passStart;
    else
        ++c.failedPassCount;
    field(Field::PassCount, c.passCount);
    field(Field::FailedCount, c.failedPassCount);

    RunOutcome outcome;
    if (passOk) {
        // Settings are saved only after a success, so a failed pass does not store them.
        if (m_inputs.saveSettings)
            m_inputs.saveSettings();
        statusNumber(texts::kFinishedSuccessfully, elapsed);
        message(texts::kOperationSuccessful);
        outcome = RunOutcome::Succeeded;
    } else {
        status(texts::kFinishedFailed);
        message(texts::kOperationFailed);
        outcome = RunOutcome::Failed;
    }
    m_observer.runEnded(outcome);
    return outcome;
}

RunOutcome IspOperation::cancelRun()
{
    m_channel.close();
    status(texts::kNotConnected);
    m_observer.runEnded(RunOutcome::Cancelled);
    return RunOutcome::Cancelled;
}

// A missing connection can also come from the operator giving up; the flag tells the two apart.
// Neither counts as a pass.
RunOutcome IspOperation::endWithoutConnection()
{
    m_channel.close();
    status(texts::kNotConnected);
    const RunOutcome outcome = cancelled() ? RunOutcome::Cancelled : RunOutcome::NotConnected;
    m_observer.runEnded(outcome);
    return outcome;
}

}  // namespace halyard
