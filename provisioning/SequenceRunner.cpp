#include "provisioning/SequenceRunner.h"

namespace provisioning {

namespace {

// A prompt the echo did not show (a board that restarted with another
// one): a short text at the start of a line that ends in one of the usual
// prompt marks and a blank ("=> ", "hisilicon # ", "U-Boot> "). The blank
// keeps TFTP's "Loading: ###" from passing for one.
const QRegularExpression &usualPrompt()
{
    static const QRegularExpression pattern(QStringLiteral("^\\S.{0,31}(=>|#|>) $"));
    return pattern;
}

// How the board echoes a line we sent: its bytes up to the line end, as
// BoardLines reads them.
QString echoOf(const QByteArray &line)
{
    BoardLines reader;
    const QStringList lines = reader.add(line);
    return lines.isEmpty() ? reader.unfinished() : lines.first();
}

} // namespace

const QByteArray SequenceRunner::kCtrlC = QByteArray(1, '\x03');
const QString SequenceRunner::kNoEcho = QStringLiteral("the board did not echo the line; check the line settings");

Step Step::send(QByteArray line, bool destroys)
{
    Step step;
    step.kind = Kind::Send;
    step.line = std::move(line);
    step.destroys = destroys;
    return step;
}

Step Step::pauseFor(std::chrono::milliseconds time)
{
    Step step;
    step.kind = Kind::Pause;
    step.pause = time;
    return step;
}

Step Step::waitFor(provisioning::Wait wait)
{
    Step step;
    step.kind = Kind::Wait;
    step.wait = std::move(wait);
    return step;
}

Step Step::holdUntil(std::function<bool()> ready, provisioning::Wait limit)
{
    Step step;
    step.kind = Kind::Hold;
    step.ready = std::move(ready);
    step.wait = std::move(limit);
    return step;
}

SequenceRunner::SequenceRunner(LineSender &sender, QObject *parent) : QObject(parent), m_sender(sender)
{
    qRegisterMetaType<provisioning::SequenceResult>();
    for (QTimer *timer : {&m_stepTimer, &m_stallTimer, &m_fallbackTimer, &m_promptTimer}) {
        timer->setSingleShot(true);
        // The pauses between lines are part of what the board gets: a
        // coarse timer may end them up to 5 % early.
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Pausing) {
            nextStep();
        } else if (m_state == State::Waiting) {
            // A time limit proves nothing, not even after the evidence.
            timeRanOut(
                m_evidence.isEmpty()
                    ? m_steps[m_index].wait.timeLimitFailure
                    : QStringLiteral("the board's prompt did not come back after \"%1\"").arg(m_evidence.trimmed()));
        } else if (m_state == State::Holding) {
            // The board is at its prompt: nothing of it to stop.
            fail(m_steps[m_index].wait.timeLimitFailure, QString(), Settle::AtPrompt);
        } else if (m_state == State::Settling) {
            finish(SequenceResult::Outcome::Failed); // the board may still be busy; it was said
        }
    });
    m_holdTimer.setInterval(10);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Holding && m_steps[m_index].ready())
            nextStep();
    });
    connect(&m_promptTimer, &QTimer::timeout, this, [this] {
        if (m_unfinishedVersion != m_promptVersion)
            return;
        if (m_state == State::Waiting)
            promptReturned();
        else if (m_state == State::Settling)
            finish(SequenceResult::Outcome::Failed);
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Waiting)
            timeRanOut(m_steps[m_index].wait.stallFailure);
    });
    connect(&m_fallbackTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Waiting || m_replied)
            return;
        // The answer's own reply still goes out if its text shows up later.
        sendReply(m_steps[m_index].wait.fallbackReply);
    });
}

SequenceRunner::~SequenceRunner()
{
    // A reply may still be on its way after the end of its sequence.
    if (isRunning() || m_sendBusy)
        m_sender.cancel();
}

bool SequenceRunner::start(Sequence sequence)
{
    if (isRunning())
        return false;
    m_steps = std::move(sequence);
    m_result = SequenceResult();
    m_index = 0;
    ++m_generation;
    runStep();
    return true;
}

void SequenceRunner::abort(const QString &reason)
{
    if (!isRunning())
        return;
    m_sender.cancel();
    m_queue.clear();
    m_sendBusy = false;
    if (m_result.outcome != SequenceResult::Outcome::Failed) {
        m_result.failedStep = m_index;
        m_result.reason = reason;
    }
    finish(m_result.outcome == SequenceResult::Outcome::Failed ? SequenceResult::Outcome::Failed
                                                               : SequenceResult::Outcome::Aborted);
}

void SequenceRunner::feed(const char *data, qsizetype size)
{
    const QString before = m_lines.unfinished();
    const QStringList lines = m_lines.add(data, size);
    if (!lines.isEmpty() || m_lines.unfinished() != before)
        ++m_unfinishedVersion;
    // Between sequences nobody waits for an answer.
    if (m_state == State::Idle)
        return;
    m_window += lines;
    if (m_state == State::Settling) {
        watchForPrompt();
        return;
    }
    if (m_state != State::Waiting)
        return;
    const Wait &wait = m_steps[m_index].wait;
    if (wait.stallLimit.count() > 0 && m_evidence.isEmpty() && QString::fromLatin1(data, size).contains(wait.progress))
        m_stallTimer.start(wait.stallLimit);
    examine();
}

void SequenceRunner::runStep()
{
    while (m_index < int(m_steps.size()) && m_steps[m_index].when && !m_steps[m_index].when(m_result))
        ++m_index;
    if (m_index >= int(m_steps.size())) {
        finish(SequenceResult::Outcome::Done);
        return;
    }
    const Step &step = m_steps[m_index];
    switch (step.kind) {
    case Step::Kind::Send: {
        m_state = State::Sending;
        // What the board says from now on answers this line.
        m_window.clear();
        m_cursor = 0;
        m_unfinishedExamined = m_unfinishedVersion;
        m_sentText = echoOf(step.line);
        m_echoSeen = m_sentText.isEmpty();
        const quint64 generation = m_generation;
        sendLine(step.line, [this, generation](const SendResult &result) {
            if (generation != m_generation || m_state != State::Sending)
                return;
            if (!result.ok()) {
                failSend(result);
                return;
            }
            if (m_steps[m_index].destroys)
                m_result.destructiveStepStarted = true;
            nextStep();
        });
        return;
    }
    case Step::Kind::Pause:
        m_state = State::Pausing;
        m_stepTimer.start(step.pause);
        return;
    case Step::Kind::Wait:
        startWait();
        return;
    case Step::Kind::Hold:
        if (!step.ready || step.ready()) {
            nextStep();
            return;
        }
        m_state = State::Holding;
        m_stepTimer.start(step.wait.timeLimit);
        m_holdTimer.start();
        return;
    }
}

void SequenceRunner::nextStep()
{
    stopTimers();
    ++m_index;
    runStep();
}

void SequenceRunner::sendLine(const QByteArray &line, LineSender::Done done)
{
    m_queue.push_back({line, std::move(done)});
    if (!m_sendBusy)
        sendQueued();
}

void SequenceRunner::sendQueued()
{
    if (m_queue.empty())
        return;
    auto [line, done] = std::move(m_queue.front());
    m_queue.pop_front();
    m_sendBusy = true;
    m_sender.send(line, [this, done = std::move(done)](const SendResult &result) {
        m_sendBusy = false;
        done(result);
        if (!m_sendBusy && isRunning())
            sendQueued();
    });
}

void SequenceRunner::sendReply(const QByteArray &line)
{
    // It may leave after its sequence has ended: then it concerns nobody.
    const quint64 generation = m_generation;
    sendLine(line, [this, generation](const SendResult &result) {
        if (generation == m_generation && !result.ok())
            failSend(result);
    });
}

void SequenceRunner::startWait()
{
    m_state = State::Waiting;
    m_replied = false;
    m_evidence.clear();
    const Wait &wait = m_steps[m_index].wait;
    if (wait.timeLimit.count() > 0)
        m_stepTimer.start(wait.timeLimit);
    if (wait.stallLimit.count() > 0)
        m_stallTimer.start(wait.stallLimit);
    if (wait.fallbackReplyAfter)
        m_fallbackTimer.start(*wait.fallbackReplyAfter);
    // The answer may be here already.
    examine();
}

void SequenceRunner::examine()
{
    const quint64 generation = m_generation;
    const int index = m_index;
    const auto settled = [&] { return generation != m_generation || index != m_index || m_state != State::Waiting; };

    while (m_cursor < m_window.size()) {
        const QString line = m_window.at(m_cursor++);
        // What came before the echo of our line answers something else (a
        // board still booting, the end of an earlier command).
        if (!m_echoSeen) {
            isEchoOfSentLine(line);
            continue;
        }
        examineLine(line, false);
        if (settled())
            return;
    }
    // Looked at: a long download's lines need not pile up.
    m_window.clear();
    m_cursor = 0;

    if (m_unfinishedExamined == m_unfinishedVersion)
        return;
    m_unfinishedExamined = m_unfinishedVersion;
    m_promptTimer.stop();
    const QString line = m_lines.unfinished();
    if (line.isEmpty())
        return;
    if (!m_echoSeen)
        return;
    examineLine(line, true);
    if (settled())
        return;
    const Wait &wait = m_steps[m_index].wait;
    if (m_echoSeen && wait.prompt != Wait::PromptMeans::Nothing && isPrompt(line)) {
        m_promptVersion = m_unfinishedVersion;
        m_promptTimer.start(kPromptQuiet);
    }
}

void SequenceRunner::promptReturned()
{
    const Wait &wait = m_steps[m_index].wait;
    if (!m_evidence.isEmpty())
        succeed(m_evidence);
    else if (wait.prompt == Wait::PromptMeans::Success)
        succeed(m_lines.unfinished());
    else
        fail(wait.promptFailure, QString(), Settle::AtPrompt);
}

void SequenceRunner::timeRanOut(const QString &reason)
{
    fail(m_echoSeen ? reason : kNoEcho, QString(), Settle::Unresponsive);
}

bool SequenceRunner::examineLine(const QString &line, bool unfinished)
{
    const Wait &wait = m_steps[m_index].wait;
    if (!m_evidence.isEmpty() && examineAfterEvidence(line, unfinished))
        return true;
    for (const Answer &answer : wait.answers) {
        if (unfinished && !answer.onUnfinishedLine)
            continue;
        const QRegularExpressionMatch match = answer.pattern.match(line);
        if (match.hasMatch()) {
            settle(answer, match, line);
            return true;
        }
    }
    return false;
}

bool SequenceRunner::examineAfterEvidence(const QString &line, bool unfinished)
{
    const Wait &wait = m_steps[m_index].wait;
    if (!wait.restart.pattern().isEmpty() && wait.restart.match(line).hasMatch()) {
        fail(wait.restartFailure, line);
        return true;
    }
    // The prompt itself, or a line still being written, is judged later.
    if (unfinished || line.trimmed().isEmpty())
        return false;
    if (isPrompt(line))
        return true; // the board was back at its prompt, then got a line end
    for (const Answer &answer : wait.answers) {
        if (answer.pattern.match(line).hasMatch())
            return false; // another answer (a failure, more evidence) decides
    }
    if (!wait.closing.pattern().isEmpty() && wait.closing.match(line).hasMatch())
        return true;
    fail(wait.unprovenFailure, line);
    return true;
}

bool SequenceRunner::isEchoOfSentLine(const QString &line)
{
    if (!line.endsWith(m_sentText))
        return false;
    m_echoSeen = true;
    const QString prompt = line.left(line.size() - m_sentText.size());
    if (!prompt.trimmed().isEmpty() && prompt.size() <= 32)
        m_prompt = prompt;
    return true;
}

bool SequenceRunner::isPrompt(const QString &text) const
{
    // The echo line may start with leftovers of earlier output; the prompt
    // is its end.
    if (!m_prompt.isEmpty() && !text.trimmed().isEmpty() && m_prompt.endsWith(text))
        return true;
    return usualPrompt().match(text).hasMatch();
}

void SequenceRunner::settle(const Answer &answer, const QRegularExpressionMatch &match, const QString &line)
{
    const Wait &wait = m_steps[m_index].wait;
    switch (answer.meaning) {
    case Answer::Meaning::Success:
        if (wait.confirm) {
            const QString reason = wait.confirm(match);
            if (!reason.isEmpty()) {
                fail(reason, line);
                return;
            }
        }
        succeed(line);
        return;
    case Answer::Meaning::Failure:
        fail(QString(), line);
        return;
    case Answer::Meaning::Evidence:
        if (wait.confirm) {
            const QString reason = wait.confirm(match);
            if (!reason.isEmpty()) {
                fail(reason, line);
                return;
            }
        }
        m_evidence = line;
        m_stallTimer.stop(); // nothing more has to come but the prompt
        if (!m_stepTimer.isActive() || m_stepTimer.remainingTimeAsDuration() > kPromptAfterEvidence)
            m_stepTimer.start(kPromptAfterEvidence);
        return;
    case Answer::Meaning::Reply:
        if (m_replied)
            return;
        m_replied = true;
        m_fallbackTimer.stop();
        sendReply(answer.reply);
        return;
    }
}

void SequenceRunner::succeed(const QString &line)
{
    m_result.answers << line;
    nextStep();
}

void SequenceRunner::fail(const QString &reason, const QString &boardWords, Settle settle)
{
    stopTimers();
    const Step &step = m_steps[m_index];
    m_result.outcome = SequenceResult::Outcome::Failed;
    m_result.failedStep = m_index;
    m_result.what = step.wait.what;
    m_result.reason = reason;
    m_result.boardWords = boardWords;
    // A board that retries forever would otherwise go on by itself.
    const bool stopBoard = step.kind == Step::Kind::Wait && step.wait.stopBoardOnFailure && settle != Settle::AtPrompt;
    if (settle == Settle::AtPrompt || (settle == Settle::Unresponsive && !stopBoard)) {
        finish(SequenceResult::Outcome::Failed);
        return;
    }
    m_state = State::Settling;
    m_stepTimer.start(kSettleLimit);
    if (stopBoard) {
        const quint64 generation = m_generation;
        sendLine(kCtrlC, [this, generation](const SendResult &result) {
            if (generation == m_generation && m_state == State::Settling && !result.ok())
                finish(SequenceResult::Outcome::Failed);
        });
    }
    watchForPrompt();
}

void SequenceRunner::watchForPrompt()
{
    if (m_unfinishedExamined == m_unfinishedVersion)
        return;
    m_unfinishedExamined = m_unfinishedVersion;
    m_promptTimer.stop();
    if (isPrompt(m_lines.unfinished())) {
        m_promptVersion = m_unfinishedVersion;
        m_promptTimer.start(kPromptQuiet);
    }
}

void SequenceRunner::failSend(const SendResult &result)
{
    if (!isRunning())
        return;
    m_sender.cancel();
    m_queue.clear();
    m_sendBusy = false;
    m_result.outcome = SequenceResult::Outcome::Failed;
    m_result.failedStep = m_index;
    m_result.what.clear();
    m_result.reason = QStringLiteral("a line could not be sent");
    m_result.boardWords.clear();
    m_result.sendFailure = result;
    finish(SequenceResult::Outcome::Failed);
}

void SequenceRunner::finish(SequenceResult::Outcome outcome)
{
    stopTimers();
    // Replies still waiting to go belong to a step that is over.
    m_queue.clear();
    m_state = State::Idle;
    ++m_generation;
    m_result.outcome = outcome;
    const SequenceResult result = m_result;
    emit finished(result);
}

void SequenceRunner::stopTimers()
{
    m_stepTimer.stop();
    m_stallTimer.stop();
    m_fallbackTimer.stop();
    m_promptTimer.stop();
    m_holdTimer.stop();
}

} // namespace provisioning
