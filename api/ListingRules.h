#pragma once

#include "FileRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// How the box's listing replies become FileInfo records, shared by the folder listing, the
// category listing and the search.
namespace ListingRules {

enum class Listing { Folder, Category, Search };

// The members of an element of "files" that the listings read.
enum class Field {
    Id, Name, Path, Type, Size, Modtime, Uid, Gid, Udelete, Fdelete, Cttime, Sttime, Duration,
    Artist, AlbumName, Count
};

// One element of "files": its members looked up by name in the element the general reader made,
// or the members readPage() read in its pass. A missing member is undefined, as QJsonObject
// gives it; an element that is not an object has no members.
class EntryFields
{
public:
    explicit EntryFields(const QJsonValue &entry);
    // values and texts: one for each Field, in its order; a member read as a string is in texts
    // (its bit set in textFields), any other in values.
    EntryFields(const QJsonValue *values, const QString *texts, quint32 textFields);

    QJsonValue value(Field field) const;
    // JsonFields::text of the member, without a QJsonValue around a string read in the pass.
    QString text(Field field) const;
    // The member's name in the reply.
    static QLatin1String name(Field field);

private:
    QJsonObject m_object;
    const QJsonValue *m_values = nullptr;
    const QString *m_texts = nullptr;
    quint32 m_textFields = 0;
};

// One element of "files". An element that is not an object gives a default record.
// shootingTime: a category listing of pictures ordered by shooting time shows that time.
QuorixPC::FileInfo fileInfo(const EntryFields &entry, Listing listing, bool shootingTime = false);
QuorixPC::FileInfo fileInfo(const QJsonValue &entry, Listing listing, bool shootingTime = false);

// One page of a listing reply: its records in the box's order and how many pages the listing has.
struct Page
{
    QuorixPC::FileInfoList files;
    int pages = 0;
    // "files" held more elements than the page may: the reading stopped at the first one too
    // many, and files holds only what came before it.
    bool overfull = false;
};

// No bound on the elements of a page.
constexpr int kUnbounded = -1;

// Makes the record of one element of "files", or nothing for an element the listing leaves out.
using EntryRule = std::function<std::optional<QuorixPC::FileInfo>(const EntryFields &)>;

// The page in the "data" of a listing reply. maxEntries: the most elements "files" may hold (the
// page size asked for); more make the page overfull.
Page page(const QJsonValue &data, const EntryRule &entry, int maxEntries = kUnbounded);

// The page of a whole successful listing reply ("result" true), read in one pass without a
// document, when the reply is one this pass vouches for (see StrictJsonCursor) and every element
// of "files" is an object of plain values; otherwise nothing, and the reply is left to the general
// reader, which reads such replies the same way and decides everything else as it always has.
// maxEntries as for page(): the pass stops at the first element too many, so that an overfull
// page costs no more than a full one, and the page it gives is overfull whatever follows.
std::optional<Page> readPage(const QByteArray &reply, const EntryRule &entry, int maxEntries = kUnbounded);

// "backup/", "share/" and "safebox/": a listing of these (or of an empty path) names no folder.
bool isAreaRoot(const QString &path);

// The "ftype" member of a category listing or a search: "docall" follows the document kind of
// the category setting. Reads g_config, so it runs on the creating thread.
QJsonValue documentFtype(const QString &ftype);

// The path under which a folder listing's entry is addressed in the views.
QString clientPath(const QuorixPC::FileInfo &info, const QString &clientFolder, bool useName);

} // namespace ListingRules
