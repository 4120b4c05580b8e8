#include "FileDialogColumns.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QLocale>

namespace {

// The file model's columns.
enum Column { Size = 1, Modified = 3 };

} // namespace

QVariant FileDialogColumns::data(const QModelIndex &index, int role) const
{
    auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != Size && index.column() != Modified))
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale locale;
    if (index.column() == Size) {
        // Folders show no size; files in units of 1024 as the client counts them ("120.56 kB",
        // "999 字节"), not in Qt's KiB.
        if (files->isDir(source))
            return QString();
        return locale.formattedDataSize(files->size(source), 2, QLocale::DataSizeTraditionalFormat);
    }
    return locale.toString(files->lastModified(source), QLocale::ShortFormat);
}
