#pragma once

// Runs the command lines of one button on the board's console as a small
// state machine driven by the board's output and a few timers: send a
// line, pause, wait for the board's answer. Nothing blocks: the owner feeds
// in what the board prints (the same bytes the console pane shows) and the
// runner reports the end of the sequence with finished().
//
// Every step that destroys something comes after a wait whose answer
// proved the step before it worked; a failure, a time limit or an abort
// ends the sequence and nothing further is sent.

#include "base/Result.h"
#include "provisioning/BoardLines.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace provisioning {

// How a line got on its way to the board: it left the PC, or a failure
// says why in the system's words, with its errno (ETIMEDOUT for a line
// that flow control held; never 0).
using SendResult = base::Result<void>;

// Sends one line, then a CR, to the board, one line at a time.
class LineSender
{
public:
    using Done = std::function<void(const SendResult &)>;
    virtual ~LineSender() = default;
    // Starts sending; `done` runs on the caller's thread once the line has
    // left or failed, never before send() returns.
    virtual void send(const QByteArray &line, Done done) = 0;
    // Stops the line being sent and drops what is still queued; its done
    // is not called.
    virtual void cancel() = 0;
};

// One answer the board may give while a step waits.
struct Answer
{
    // Evidence: a sign of success that only counts once the board's prompt
    // follows it with nothing but the command's own closing output between
    // (see Wait::closing). It is looked at by the wait's confirm() as a
    // success is.
    enum class Meaning { Success, Failure, Reply, Evidence };
    QRegularExpression pattern;
    Meaning meaning = Meaning::Failure;
    // Also looked for in the line the board is still writing (a countdown
    // that counts in place has no line end yet).
    bool onUnfinishedLine = false;
    QByteArray reply; // Reply: this line goes back to the board (once per wait)
};

struct Wait
{
    QString what; // "the download", "the write": how messages name the step
    // Looked at in this order for every line; the first match decides.
    std::vector<Answer> answers;
    // The board's prompt coming back before any answer decided.
    enum class PromptMeans { Nothing, Success, Failure } prompt = PromptMeans::Nothing;
    QString promptFailure; // the reason when it means failure

    // Between an Evidence answer and the prompt only blank lines and lines
    // matching `closing` may come; any other line voids the evidence and
    // fails the wait with unprovenFailure.
    QRegularExpression closing;
    QString unprovenFailure;
    // Signs that the board started again after the evidence: what the
    // command left in RAM or in the environment is gone.
    QRegularExpression restart;
    QString restartFailure;

    std::chrono::milliseconds timeLimit{0}; // 0: none
    QString timeLimitFailure;
    // New output matching `progress` must come at least this often.
    std::chrono::milliseconds stallLimit{0}; // 0: none
    QRegularExpression progress;
    QString stallFailure;

    // Sent when no reply went out by then (a board whose countdown text
    // was not recognised).
    std::optional<std::chrono::milliseconds> fallbackReplyAfter;
    QByteArray fallbackReply;

    // The board's command may go on by itself (retrying forever): stop it
    // with Ctrl-C when this wait fails.
    bool stopBoardOnFailure = false;
    // Confirms a success answer; an empty string means it holds, anything
    // else is why it does not (a size that differs).
    std::function<QString(const QRegularExpressionMatch &)> confirm;
};

struct SequenceResult;

struct Step
{
    enum class Kind { Send, Pause, Wait, Hold };
    Kind kind = Kind::Send;
    QByteArray line;                    // Send: without the CR the sender adds
    bool destroys = false;              // Send: the line erases or overwrites something on the board
    std::chrono::milliseconds pause{0}; // Pause
    provisioning::Wait wait;            // Wait; Hold: its what, timeLimit and timeLimitFailure
    // Hold: the sequence goes on once this is true (something Velmora
    // learns meanwhile, not from the board); looked at every few ms.
    std::function<bool()> ready;
    // Taken only when this holds for what the sequence has proven so far;
    // otherwise passed over as if it were not there. Empty: always taken.
    std::function<bool(const SequenceResult &)> when;

    static Step send(QByteArray line, bool destroys = false);
    static Step pauseFor(std::chrono::milliseconds time);
    static Step waitFor(provisioning::Wait wait);
    static Step holdUntil(std::function<bool()> ready, provisioning::Wait limit);
};

using Sequence = std::vector<Step>;

struct SequenceResult
{
    enum class Outcome { Done, Failed, Aborted };
    Outcome outcome = Outcome::Done;
    int failedStep = -1;
    QString what;                        // the failed wait's `what`; empty when a line failed
    QString reason;                      // what went wrong, in Velmora's words
    QString boardWords;                  // the board's line that told of the failure
    SendResult sendFailure;              // set when a line could not be sent
    QStringList answers;                 // the line that settled each wait, in order
    bool destructiveStepStarted = false; // a line that destroys something reached the board
    bool ok() const { return outcome == Outcome::Done; }
};

class SequenceRunner : public QObject
{
    Q_OBJECT

public:
    // The Ctrl-C key's line: the byte 3 (the sender adds the CR).
    static const QByteArray kCtrlC;
    // What looks like the board's prompt counts once the board has been
    // quiet this long: a prompt is the last thing it prints, while "## "
    // can be the first piece of "## Error: ...".
    static constexpr std::chrono::milliseconds kPromptQuiet{150};
    // How long a failed sequence waits for the board's prompt at the most.
    static constexpr std::chrono::milliseconds kSettleLimit{15000};
    // Once the evidence came, the prompt follows at once on a board that is
    // well: it is not awaited for the whole of a long download's limit.
    static constexpr std::chrono::milliseconds kPromptAfterEvidence{10000};
    // Why a wait ended without the board ever echoing its line.
    static const QString kNoEcho;

    explicit SequenceRunner(LineSender &sender, QObject *parent = nullptr);
    ~SequenceRunner() override;

    bool isRunning() const { return m_state != State::Idle; }

    // Starts a sequence; false (and nothing happens) while one runs.
    bool start(Sequence sequence);
    // Ends the running sequence at once: the line being sent is dropped
    // and nothing more goes out. finished() reports Aborted with `reason`.
    void abort(const QString &reason = QStringLiteral("stopped by the user"));

    // What the board printed, in order, as it arrives.
    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

signals:
    void finished(const provisioning::SequenceResult &result);

private:
    // Settling: a wait failed; the board finishes (or is stopped) and is
    // back at its prompt before the sequence ends, so that a next line
    // does not arrive while a command still reads the input.
    enum class State { Idle, Sending, Pausing, Waiting, Holding, Settling };

    void runStep();
    void nextStep();
    // Lines go out one at a time, in the order asked for.
    void sendLine(const QByteArray &line, LineSender::Done done);
    void sendQueued();
    void sendReply(const QByteArray &line);
    void startWait();
    void examine();
    bool examineLine(const QString &line, bool unfinished);
    // After the evidence: true when the line is dealt with (a closing line,
    // or one that ended the wait); false leaves it to the answers.
    bool examineAfterEvidence(const QString &line, bool unfinished);
    void timeRanOut(const QString &reason);
    bool isEchoOfSentLine(const QString &line);
    bool isPrompt(const QString &text) const;
    void promptReturned();
    void watchForPrompt();
    void settle(const Answer &answer, const QRegularExpressionMatch &match, const QString &line);
    void succeed(const QString &line);
    // How the board stands when a wait fails: it said why and may go on
    // with the rest of its line (wait for its prompt), it is at its prompt
    // already, or it said nothing at all (no use waiting, but a command
    // that retries forever is stopped first).
    enum class Settle { UntilPrompt, AtPrompt, Unresponsive };
    void fail(const QString &reason, const QString &boardWords = QString(), Settle settle = Settle::UntilPrompt);
    void failSend(const SendResult &result);
    void finish(SequenceResult::Outcome outcome);
    void stopTimers();

    LineSender &m_sender;
    Sequence m_steps;
    int m_index = -1;
    State m_state = State::Idle;
    SequenceResult m_result;
    quint64 m_generation = 0; // stale callbacks of an earlier sequence see another number

    BoardLines m_lines;
    QStringList m_window; // lines the board completed since our last line
    int m_cursor = 0;     // the first of them no wait has looked at
    quint64 m_unfinishedVersion = 0;
    quint64 m_unfinishedExamined = 0;
    QString m_sentText; // our last line as its echo reads
    bool m_echoSeen = false;
    QString m_prompt;

    bool m_replied = false;
    QString m_evidence; // the wait's last Evidence answer
    bool m_sendBusy = false;
    std::deque<std::pair<QByteArray, LineSender::Done>> m_queue;
    QTimer m_stepTimer;
    QTimer m_stallTimer;
    QTimer m_fallbackTimer;
    QTimer m_promptTimer;
    QTimer m_holdTimer;
    quint64 m_promptVersion = 0; // the unfinished line that looked like the prompt
};

} // namespace provisioning

Q_DECLARE_METATYPE(provisioning::SequenceResult)
