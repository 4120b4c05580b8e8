/*
 * Finds the block device behind a path and looks for USB in its sysfs location; a missing path or
 * a device outside /dev/ counts as not USB.
 */
#include "UsbDrive.h"

#include <QFileInfo>
#include <QStorageInfo>

bool IsPathOnUsbDevice(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const QStorageInfo storage(path);
    if (!storage.isValid())
        return false;
    const QString device = QString::fromLocal8Bit(storage.device());
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    // /sys/class/block/<name> links into the device tree; USB disks hang below a ".../usbN/..." node.
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    // Without such a sysfs entry this is empty and the answer is false.
    const QString sysPath = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    return sysPath.contains(QLatin1String("/usb"));
}
