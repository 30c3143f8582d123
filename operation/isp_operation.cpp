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

IspOperation::IspOperation(ILink& link, IClock& clock, IObserver& observer, const std::atomic<bool>& cancelRequested,
                           OperationInputs inputs)
    : m_clock(clock),
      m_observer(observer),
      m_cancel(cancelRequested),
      m_inputs(std::move(inputs)),
      m_channel(link, clock, m_observer, cancelRequested),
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

void IspOperation::duration(Field f, std::optional<std::uint32_t>& reported, std::uint32_t ms)
{
    reported = ms;
    field(f, ms);
}

IspOperation::Step IspOperation::fail(FailureCause cause)
{
    RunFailure failure;
    failure.cause = cause;
    failure.exchange = m_hostCheck ? *m_hostCheck : m_isp.lastFailure();
    m_hostCheck.reset();
    m_report.failure = std::move(failure);
    return Step::Failed;
}

IspOperation::Step IspOperation::failOnHost(FailureCause cause, ExchangeFailure check)
{
    m_hostCheck = std::move(check);
    return fail(cause);
}

RunReport IspOperation::run()
{
    if (!connect(HandshakeMode{}))
        return endWithoutConnection();
    return runConnected();
}

bool IspOperation::connect(HandshakeMode mode)
{
    return m_channel.connect(mode);
}

RunReport IspOperation::runConnected()
{
    m_report = RunReport{};
    m_observer.startNoting();
    m_observer.runConnected();

    // The bootloader takes a fresh pseudo-random word with every pass.
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    m_randomWord = std::uniform_int_distribution<std::uint32_t>(0, 32767)(generator);

    if (m_isp.readVersion() >= kReadFailed) {
        message(texts::kReadVersionFailed);
        fail(FailureCause::Identify);
        return endPass(false, now());
    }
    m_report.bootloaderVersion = m_isp.version();
    if (m_isp.readChipId() >= kReadFailed) {
        message(texts::kReadChipIdFailed);
        fail(FailureCause::Identify);
        return endPass(false, now());
    }
    m_report.chipId = m_isp.chipId();
    const bool flashIdRead = m_isp.readFlashId() < kReadFailed;
    // An id no flash answers was still read (and shown).
    if (flashIdRead || m_isp.lastFailure().seen == LastSeen::Unusable)
        m_report.flashId = m_isp.flashId();
    if (!flashIdRead && flash()) {
        message(texts::kReadFlashIdFailed);
        fail(FailureCause::Identify);
        return endPass(false, now());
    }
    const OperationOptions& o = m_inputs.options;
    if ((o.downloadApp || o.verify) && !m_isp.selectMemory(flash())) {
        fail(FailureCause::FlashSetup);
        return endPass(false, now());
    }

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
    // Before anything is spent or erased: a data image that the flash this
    // board carries cannot hold.
    if (const std::optional<ExchangeFailure> beyond = dataBeyondFlash()) {
        message(texts::kDataDownloadFailed);
        return failOnHost(FailureCause::Data, *beyond);
    }
    if (m_inputs.beforeErase) {
        const FirstWriteVerdict verdict = beforeErase();
        if (!verdict.go()) {
            ExchangeFailure refused;
            refused.seen = LastSeen::Refused;
            refused.note = verdict.note;
            return failOnHost(verdict.cause, std::move(refused));
        }
    }
    if (m_inputs.beforeFirstWrite && !m_inputs.beforeFirstWrite()) {
        ExchangeFailure refused;
        refused.seen = LastSeen::Refused;
        refused.note = "the run was stopped before its first erase or write";
        return failOnHost(FailureCause::Record, std::move(refused));
    }

    if (o.downloadApp) {
        if (flash() && eraseApplication() != Step::Ok)
            return Step::Failed;

        const std::uint32_t tProgram = now();
        std::uint32_t address = 0;
        if (flash() && flashSetUp(address) != Step::Ok)
            return Step::Failed;
        if (!m_isp.setAddress(address))
            return fail(FailureCause::FlashSetup);
        const Step pages =
            programPages(app.bytes.data(), app.length, address,
                         {texts::kProgrammingPage, texts::kProgrammingRemainder}, OnCancel::EndRun);
        if (pages == Step::Failed)
            return fail(FailureCause::Program);
        if (pages != Step::Ok)
            return pages;
        duration(Field::ProgramTime, m_report.programMs, now() - tProgram);

        if (flash()) {
            if (o.verify) {
                const std::uint32_t t = now();
                status(texts::kVerifying);
                if (!verifyImage())
                    return fail(FailureCause::Verify);
                duration(Field::VerifyTime, m_report.verifyMs, now() - t);
                m_report.proofs.set(ImageArea::App, ProofMethod::TargetVerify);
            }
            if (o.ota) {
                if (!writeOtaLoaderArea())
                    return fail(FailureCause::Ota);
                m_report.proofs.set(ImageArea::OtaLoader, ProofMethod::TargetVerify);
            }
            if (o.flashLock) {
                status(texts::kProtecting);
                if (!m_isp.exchange(IspCommand::ProtectFlash))
                    return fail(FailureCause::Protect);
            }
        }
    }

    if (o.downloadData && flash()) {
        const Step data = programDataImage();
        if (data != Step::Ok) {
            message(texts::kDataDownloadFailed);
            return fail(FailureCause::Data);
        }
    }
    if (o.downloadNvds) {
        const Step nvds = programNvds();
        if (nvds != Step::Ok)
            return nvds;
    }
    if (const Step proof = proveWritten(); proof != Step::Ok)
        return proof;
    return startTarget();
}

FirstWriteVerdict IspOperation::beforeErase()
{
    // The reader works on the flash whatever the run writes: it selects the
    // flash before its first read, and the run's own memory is selected
    // again afterwards when that was SRAM.
    const OperationOptions& o = m_inputs.options;
    const bool sramSelected = (o.downloadApp || o.verify) && !flash();
    bool flashSelected = (o.downloadApp || o.verify) && flash();
    const FlashReader reader = [&](std::uint32_t address, std::uint32_t count, std::uint8_t* destination) {
        if (!flashSelected) {
            if (!m_isp.selectMemory(true))
                return false;
            flashSelected = true;
        }
        if (count == 0)
            return true;
        if (!m_isp.setAddress(address))
            return false;
        // Page by page, each read ending at a page boundary.
        while (count > 0) {
            const std::uint32_t chunk = std::min(count, kPageSize - address % kPageSize);
            if (!m_isp.readPage(address, chunk, destination))
                return false;
            address += chunk;
            destination += chunk;
            count -= chunk;
        }
        return true;
    };
    FirstWriteVerdict verdict = m_inputs.beforeErase(reader);
    if (verdict.go() && sramSelected && flashSelected && !m_isp.selectMemory(false)) {
        verdict.cause = FailureCause::FlashSetup;
        verdict.note = "selecting the SRAM again after reading the flash failed";
    }
    return verdict;
}

std::optional<ExchangeFailure> IspOperation::dataBeyondFlash() const
{
    const OperationOptions& o = m_inputs.options;
    if (!o.downloadData || !flash() || !m_report.flashId)
        return std::nullopt;
    const std::optional<std::uint64_t> size = flashSizeFromId(*m_report.flashId);
    const std::uint64_t end = std::uint64_t{o.dataAddress} + m_inputs.images->data.length;
    if (!size || end <= *size)
        return std::nullopt;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the data image would end at 0x%08llx, beyond the flash's %llu KiB (0x%08llx bytes, from the "
                  "flash id 0x%06x)",
                  static_cast<unsigned long long>(end), static_cast<unsigned long long>(*size / 1024),
                  static_cast<unsigned long long>(*size), static_cast<unsigned>(*m_report.flashId));
    ExchangeFailure check;
    check.seen = LastSeen::Refused;
    check.note = text;
    return check;
}

IspOperation::Step IspOperation::startTarget()
{
    const IspCommand start = flash() ? IspCommand::Reboot : IspCommand::RunApp;
    if (m_isp.exchange(start))
        return Step::Ok;
    fail(FailureCause::Reboot);
    // Everything before it passed: with verify on, whatever went to the
    // flash was checked (the application by the target, the NVDS read back);
    // with a proof, when every image written was proven.
    const OperationOptions& o = m_inputs.options;
    m_report.failure->flashVerified =
        flash() && ((o.verify && (o.downloadApp || o.downloadNvds)) ||
                    (m_inputs.readback != Readback::None && everyWrittenAreaProven()));
    return Step::Failed;
}

IspOperation::Step IspOperation::eraseApplication()
{
    const std::uint32_t t = now();
    status(texts::kErasing);
    for (const EraseGroup& g : applicationErasePlan(m_inputs.options, m_inputs.images->app))
        if (!m_isp.eraseSectors(g.address, g.count))
            return fail(FailureCause::Erase);
    duration(Field::EraseTime, m_report.eraseMs, now() - t);
    return Step::Ok;
}

IspOperation::Step IspOperation::flashSetUp(std::uint32_t& address)
{
    const OperationOptions& o = m_inputs.options;
    const AppImage& app = m_inputs.images->app;
    if (!m_isp.completedCommand(IspCommand::SetRandomWord, m_randomWord))
        return fail(FailureCause::FlashSetup);
    if (!m_isp.setFlashClock(m_inputs.flashClockText, m_inputs.connection.crystal))
        return fail(FailureCause::FlashSetup);
    status(texts::kWritingFlashCommands);
    if (!m_isp.setFlashCommands())
        return fail(FailureCause::FlashSetup);
    if (o.ota && !writeOtaHeader())
        return fail(FailureCause::Ota);
    if (!m_isp.completedCommand(IspCommand::SetRamAddress, kAppRamAddress) ||
        !m_isp.completedCommand(IspCommand::SetResetAddress, app.resetAddress) ||
        !m_isp.completedCommand(IspCommand::SetImageLength, app.length) ||
        !m_isp.completedCommand(IspCommand::SetImageCrc, app.crc))
        return fail(FailureCause::FlashSetup);
    if (o.fastBoot && !m_isp.completedCommand(IspCommand::SetFastBoot, kFastBootMagic))
        return fail(FailureCause::FlashSetup);
    if (!m_isp.completedCommand(IspCommand::SetImageAddress, o.appAddress))
        return fail(FailureCause::FlashSetup);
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

RunReport IspOperation::endPass(bool passOk, std::uint32_t passStart)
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

    m_observer.stopNoting();
    RunOutcome outcome;
    if (passOk) {
        m_report.failure.reset();
        m_report.elapsedMs = elapsed;
        if (m_inputs.saveSettings)
            m_inputs.saveSettings();
        statusNumber(texts::kFinishedSuccessfully, elapsed);
        message(texts::kOperationSuccessful);
        outcome = RunOutcome::Succeeded;
    } else {
        status(texts::kFinishedFailed);
        if (!m_report.failure)
            m_report.failure = RunFailure{};  // not reached: every failed step records its cause
        m_observer.showMessage({texts::kOperationFailed, failureDetail(*m_report.failure), MessageIcon::None});
        outcome = RunOutcome::Failed;
    }
    return ended(outcome);
}

RunReport IspOperation::cancelRun()
{
    m_channel.close();
    status(texts::kNotConnected);
    m_report.failure = RunFailure{FailureCause::Cancelled, {}, false};
    return ended(RunOutcome::Cancelled);
}

RunReport IspOperation::endWithoutConnection()
{
    m_channel.close();
    status(texts::kNotConnected);
    if (cancelled())
        m_report.failure = RunFailure{FailureCause::Cancelled, {}, false};
    else
        m_report.failure = RunFailure{FailureCause::NoConnection, m_channel.lastFailure(), false};
    return ended(cancelled() ? RunOutcome::Cancelled : RunOutcome::NotConnected);
}

RunReport IspOperation::ended(RunOutcome outcome)
{
    m_report.outcome = outcome;
    m_report.firstMessage = m_observer.first();
    m_observer.runEnded(outcome);
    return m_report;
}

}  // namespace halyard
