#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// How one request class words its failures and what it writes to the debug log, beyond what
// every request does. The frame reads it; a class only fills in what differs from the default.
struct RequestReporting
{
    // The debug lines after every exchange.
    enum class ExchangeLog {
        None,
        // replyLabel followed by the reply, on one line.
        Reply,
        // The URL, the body and the reply, a line each (the log masks the session in the body).
        Request,
    };

    // An empty reply, and a refusal that gives no reason, report code 0 with this text.
    QString emptyReplyText;
    // A reply that is not JSON reports code -1 with this text; when empty it counts as an empty
    // reply, and the reply check judges it.
    QString unparsableReplyText;
    // When set, every refusal shows this text instead of the error table's.
    QString refusalText;
    // Refusal codes with a text of the class's own.
    QHash<int, QString> refusalTexts;
    // The label of the log line (label and the transfer library's description) written on a
    // failed transfer; no line when unset.
    std::optional<QByteArray> transferErrorLabel;
    // A failed transfer shows the transfer library's own description instead of the network text.
    bool describesTransferFailure = false;
    // Empty and refused replies are logged as well.
    bool logsFailures = false;
    ExchangeLog exchangeLog = ExchangeLog::None;
    QByteArray replyLabel;
};
