#include "cli/CommandWords.h"

#include "console/LineSettings.h"
#include "console/PortMap.h"
#include "provisioning/BoardTypes.h"

#include <algorithm>

namespace cli {

namespace {

// The overview's headings, each over the commands of its group.
struct GroupHeading
{
    Group group;
    const char *heading;
};

const GroupHeading kGroupHeadings[] = {
    {Group::Board, "Commands that work on a board (each step is one row of the record):"},
    {Group::Pool, "Commands for the line's MAC address pool (PostgreSQL):"},
};

// How the overview writes a command: "pool init NAME FIRST LAST".
QString synopsis(const CommandRow &row)
{
    QString text = QString::fromLatin1(row.name);
    if (row.words == Words::Arguments && *row.arguments)
        text += QLatin1Char(' ') + QString::fromLatin1(row.arguments);
    return text;
}

// The overview's list of the board and pool commands: each group under
// its heading, its summaries in one column, a blank line after it.
QString commandList(const CommandRows &rows)
{
    QString list;
    for (const GroupHeading &heading : kGroupHeadings) {
        qsizetype width = 0;
        for (const CommandRow &row : rows)
            if (row.group == heading.group)
                width = std::max(width, synopsis(row).size() + 3);
        list += QString::fromLatin1(heading.heading) + QLatin1Char('\n');
        for (const CommandRow &row : rows) {
            if (row.group != heading.group)
                continue;
            QString name = synopsis(row);
            for (const QString &line : QString::fromUtf8(row.summary).split(QLatin1Char('\n'))) {
                list += QStringLiteral("  ") + name.leftJustified(width) + line + QLatin1Char('\n');
                name.clear();
            }
        }
        list += QLatin1Char('\n');
    }
    return list;
}

QString boardList()
{
    QString list;
    for (int row = 0; row < provisioning::kBoardTypeCount; ++row)
        list += QStringLiteral("                     %1  %2\n").arg(row).arg(provisioning::BoardTypeName(row));
    list.chop(1);
    return list;
}

QStringList sorted(QStringList words)
{
    std::sort(words.begin(), words.end());
    return words;
}

} // namespace

const CommandRow *FindCommand(const CommandRows &rows, const QString &name)
{
    for (const CommandRow &row : rows)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

QStringList SubCommands(const CommandRows &rows, const QString &word)
{
    QStringList subs;
    const QString lead = word + QLatin1Char(' ');
    for (const CommandRow &row : rows)
        if (const QString name = QString::fromLatin1(row.name); !word.isEmpty() && name.startsWith(lead))
            subs << name.mid(lead.size());
    return subs;
}

QString HelpText(const CommandRows &rows, const QString &topic)
{
    const QString key = topic.trimmed();
    const CommandRow *row = FindCommand(rows, key.isEmpty() ? QStringLiteral("help") : key);
    // A word with sub-commands: theirs, which they share.
    if (const QStringList subs = SubCommands(rows, key); !row && !subs.isEmpty())
        row = FindCommand(rows, key + QLatin1Char(' ') + subs.first());
    if (!row || !row->help)
        return {};
    return QString::fromUtf8(row->help)
        .replace(QLatin1String("%COMMANDS%\n"), commandList(rows))
        .replace(QLatin1String("%BOARDS%"), boardList())
        .replace(QLatin1String("%FIRSTPORT%"), console::PortName(1))
        .replace(QLatin1String("%LASTPORT%"), console::PortName(console::kPortCount));
}

QStringList CompletionWords(const CommandRows &rows, const QStringList &what)
{
    QStringList words;
    const QString kind = what.value(0);
    if (kind == QLatin1String("commands")) {
        if (const QStringList subs = SubCommands(rows, what.value(1)); !subs.isEmpty()) {
            words = sorted(subs);
        } else if (what.size() == 1) {
            QStringList leads; // the words that lead sub-commands, after the commands
            for (const CommandRow &row : rows) {
                if (row.group == Group::Hidden)
                    continue;
                const QString name = QString::fromLatin1(row.name);
                const QString lead = name.section(QLatin1Char(' '), 0, 0);
                if (lead == name)
                    words << name;
                else if (!leads.contains(lead))
                    leads << lead;
            }
            words = sorted(words) + leads;
        }
    } else if (kind == QLatin1String("options")) {
        // A command without help of its own has no option worth offering
        // (version's --help finds none).
        if (const CommandRow *row = FindCommand(rows, what.mid(1).join(QLatin1Char(' '))); row && row->help)
            for (const QString &name : sorted(OptionNames(row->options | Option::Help)))
                words << QLatin1String("--") + name;
    } else if (kind == QLatin1String("boards") && what.size() == 1) {
        for (int row = 0; row < provisioning::kBoardTypeCount; ++row)
            words << provisioning::BoardTypeName(row);
    } else if (kind == QLatin1String("bauds") && what.size() == 1) {
        for (const int rate : console::kBaudRates)
            words << QString::number(rate);
    } else if (kind == QLatin1String("ports") && what.size() == 1) {
        for (int number = 1; number <= console::kPortCount; ++number)
            words << console::PortName(number);
    }
    return words;
}

} // namespace cli
