#pragma once

// The dialog's commands that give a board its addresses, its model name
// and its MAC address (from the settings file's counter, or the line's
// pool), or reset it.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/DialogContext.h"

class BoardJobs;
class ConnectionPart;
class ConsoleKeys;

namespace provisioning {
class MacPoolClient;
struct PoolReply;
} // namespace provisioning

class IdentityPart : public DialogPart
{
    Q_OBJECT

public:
    IdentityPart(const DialogContext &context, BoardJobs &jobs, ConnectionPart &connection, ConsoleKeys &keys);
    ~IdentityPart() override;

    // The line's shared pool, when the settings name one: New MAC takes its
    // addresses from there, and the record rows go there too.
    void StartMacPool();

    int SendServerIpCommand();
    int SendBoardIpCommand();
    void OnBnClickedServerIp();
    void OnBnClickedBoardIp();
    void OnBnClickedReset();
    void OnBnClickedBoardType();
    void OnBnClickedNewMac();

    // Puts an address into the MAC field as Velmora's own.
    void showMacAddress(const QString &address);
    // The MAC field holds what the user typed, not what Velmora put there.
    bool MacTypedByUser() const;

private:
    void OnMacTakenFromPool(const provisioning::PoolReply &reply);
    // Sends a spent address to the board; giveBack runs when the board
    // definitely refused it, or the line could not even start.
    void GiveMacAddress(const QString &address, std::function<void()> giveBack);
    QString boardTypeText() const;

    BoardJobs &m_jobs;
    ConnectionPart &m_connection;
    ConsoleKeys &m_keys;
    // What Velmora itself last put into the MAC field; any other text there
    // was typed by the user.
    QString m_strMacSetByVelmora;
    std::unique_ptr<provisioning::MacPoolClient> m_macPool;
};
