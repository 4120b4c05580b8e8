#include "MaskInitialAccount.h"

namespace {

constexpr int kLongAccount = 10;
const QString kMask = QStringLiteral("****");

} // namespace

QString MaskInitialAccount(const QuorixPC::ClientSafeboxInfo &info)
{
    const QString &account = info.ouname;
    const int at = account.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        // From the character just before "@" to the end; an account starting with "@" keeps it all.
        const int from = qMax(0, at - 1);
        return account.left(1) + kMask + account.mid(from);
    }
    if (account.size() > kLongAccount)
        return account.left(3) + kMask + account.right(4);
    return account;
}
