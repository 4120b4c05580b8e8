/*
 * Decides whether the user may enter the safebox: fetches the PIN record, creates a safebox if
 * there is none, then runs the dialog that sets or checks the PIN. A failed step or a dialog left
 * without accepting answers false.
 */
#include "SafeboxPinGate.h"

#include "GlobalReqMgrTools.h"
#include "SMessageBox.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"

#include <QDialog>

namespace {

const QString kPinGateTip = QStringLiteral(":/common/Common/tip.png");

class BusyFlag
{
public:
    explicit BusyFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyFlag() { m_flag = false; }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    bool &m_flag;
};

} // namespace

bool SafeboxPinGate::check(QWidget *view, bool &busy)
{
    if (busy)
        return false;
    // Clears the caller's flag on every return below, so no path has to do it itself.
    BusyFlag held(busy);

    QString salt, uid, platformName;
    if (!GlobalReqMgrTools::instance()->getSafeBoxPinInfo(salt, uid, platformName)) {
        // The salt tells two failures apart: when it is filled in, nothing is created.
        if (!salt.isEmpty()) {
            SMessageBox::showMessage(view, QStringLiteral("错误"), QStringLiteral("验证保险箱PIN码出错"), 0, kPinGateTip);
            return false;
        }
        // No record at all: this client has no safebox yet.
        QString message;
        if (!GlobalReqMgrTools::instance()->newSafeBox(message)) {
            SMessageBox::showMessage(view, QStringLiteral("错误"), QStringLiteral("创建保险箱出错"), 0, kPinGateTip);
            return false;
        }
        salt.clear();
    }

    // A successful read with an empty salt ends here too, not only a new safebox.
    if (salt.isEmpty()) {
        SafeBoxPasswordSet setPin(view, 1, QString(), QString(), QString());
        if (setPin.exec() != QDialog::Accepted)
            return false;
        SMessageBox::showMessage(view, QStringLiteral("提示"), QStringLiteral("设置保险箱密码成功。"), 0, kPinGateTip);
        return true;
    }
    SafeBoxPasswordVerify verify(view, salt);
    return verify.exec() == QDialog::Accepted;
}
