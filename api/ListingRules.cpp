/*
 * Turns listing replies into pages of FileInfo records along two routes. readPage() walks the raw
 * bytes with a cursor, through readData() and readEntry(), while page() works on data that is
 * already parsed. Both wrap each element in EntryFields, which hides where the members come from,
 * and pass it to the caller's EntryRule; the rule returns a record or drops the element.
 * fileInfo() does the member-by-member conversion for such rules, so a change there affects both
 * routes alike.
 */
#include "ListingRules.h"

#include "GlobalConfig.h"
#include "JsonFields.h"
#include "StrictJsonCursor.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <string_view>

namespace ListingRules {

using QuorixPC::FileInfo;

namespace {

// The order must follow Field, because the enum value is the index here: Field::Name is 1 and so
// is the position of "name".
constexpr std::array<std::string_view, size_t(Field::Count)> kFieldNames{
    "id",      "name",    "path",     "type",   "size",      "modtime", "uid",   "gid",
    "udelete", "fdelete", "cttime",   "sttime", "duration",  "artist",  "album_name"};

static_assert(size_t(Field::Count) <= 32, "a read entry marks its text members in 32 bits");

// The field a member's name stands for, or Count for a member no listing reads. Every member of
// every entry comes here: its length and first letter pick the one name it could be.
constexpr size_t kLongestName = 16;
constexpr auto kFieldByLengthAndFirst = [] {
    std::array<std::array<unsigned char, 128>, kLongestName + 1> table{};
    for (auto &row : table) {
        for (auto &slot : row)
            slot = static_cast<unsigned char>(Field::Count);
    }
    // For example "name" has four letters and starts with n, so table[4]['n'] becomes 1; slots no
    // name claims keep Count.
    for (size_t f = 0; f < kFieldNames.size(); ++f)
        table[kFieldNames[f].size()][static_cast<unsigned char>(kFieldNames[f][0])] = static_cast<unsigned char>(f);
    return table;
}();

// Checks at compile time what the table relies on: two names sharing a slot would overwrite each
// other, and a name too long or not starting in ASCII would index outside the table.
constexpr bool namesTellApartByLengthAndFirst()
{
    for (size_t f = 0; f < kFieldNames.size(); ++f) {
        if (kFieldNames[f].empty() || kFieldNames[f].size() > kLongestName
            || static_cast<unsigned char>(kFieldNames[f][0]) >= 128)
            return false;
        for (size_t g = 0; g < f; ++g) {
            if (kFieldNames[f].size() == kFieldNames[g].size() && kFieldNames[f][0] == kFieldNames[g][0])
                return false;
        }
    }
    return true;
}
static_assert(namesTellApartByLengthAndFirst(), "no two member names share their length and first letter");

Field fieldNamed(std::string_view key)
{
    if (key.empty() || key.size() > kLongestName || static_cast<unsigned char>(key[0]) >= 128)
        return Field::Count;
    const unsigned char f = kFieldByLengthAndFirst[key.size()][static_cast<unsigned char>(key[0])];
    // The slot only gives a candidate: an unknown key such as "nice" lands on the slot of "name",
    // so the full comparison decides.
    if (f == static_cast<unsigned char>(Field::Count) || kFieldNames[f] != key)
        return Field::Count;
    return Field(f);
}

// The members of one element of "files" as the pass reads them, kept from one element to the
// next: only the members an element set are cleared after it.
struct EntryMembers
{
    std::array<QJsonValue, size_t(Field::Count)> values;
    std::array<QString, size_t(Field::Count)> texts;
    quint32 textFields = 0;
    quint32 valueFields = 0;

    void clear()
    {
        // Each round handles the lowest set bit and then removes it: for binary 1010 it clears
        // entry 1, then entry 3. The loop ends at zero, for which __builtin_ctz is undefined.
        for (quint32 bits = textFields; bits != 0; bits &= bits - 1)
            texts[size_t(__builtin_ctz(bits))] = QString();
        for (quint32 bits = valueFields; bits != 0; bits &= bits - 1)
            values[size_t(__builtin_ctz(bits))] = QJsonValue();
        textFields = 0;
        valueFields = 0;
    }
};

// One element of "files" in the cursor's pass: its members, the rule's record.
bool readEntry(StrictJsonCursor &cursor, const EntryRule &entry, EntryMembers &members, Page *page)
{
    if (!cursor.beginObject())
        return false;
    std::string_view key;
    while (cursor.nextKey(&key)) {
        const Field field = fieldNamed(key);
        // Field::Count gives a bit too, but the branch for unknown members never stores it.
        const quint32 bit = 1u << unsigned(field);
        bool read = false;
        if (field == Field::Count) {
            read = cursor.skipValue();
        } else if (cursor.nextType() == QJsonValue::String) {
            read = cursor.readText(&members.texts[size_t(field)]);
            members.textFields |= bit;
        } else {
            read = cursor.readScalar(&members.values[size_t(field)]);
            members.valueFields |= bit;
        }
        if (!read)
            return false;
    }
    // The key loop also ends when the cursor fails, so this is asked before a record is made from
    // half an element.
    if (cursor.failed())
        return false;
    // EntryFields only points into members, so the rule has to run before clear() and must not
    // keep the object for later.
    std::optional<FileInfo> info = entry(EntryFields(members.values.data(), members.texts.data(), members.textFields));
    members.clear();
    if (info) {
        // QList copies what it is given: append an empty record and move this one into it.
        page->files.append(FileInfo());
        page->files.last() = std::move(*info);
    }
    return true;
}

// Reads "data"; false when the cursor failed. An overfull "files" ends the reading at once.
bool readData(StrictJsonCursor &cursor, const EntryRule &entry, int maxEntries, Page *page)
{
    if (!cursor.beginObject())
        return false;
    QJsonValue pages;
    std::string_view key;
    while (cursor.nextKey(&key)) {
        bool read = false;
        if (key == "pages") {
            read = cursor.readScalar(&pages);
        } else if (key == "files") {
            read = cursor.beginArray();
            EntryMembers members;
            int elements = 0;
            while (read && cursor.nextElement()) {
                // Counted before the element is read: with maxEntries 2, the third element ends
                // the pass and two have been read. The cursor then stands inside the array and
                // pages is still 0, so the caller must not read on.
                if (maxEntries != kUnbounded && ++elements > maxEntries) {
                    page->overfull = true;
                    return true;
                }
                read = readEntry(cursor, entry, members, page);
            }
            read = read && !cursor.failed();
        } else {
            read = cursor.skipValue();
        }
        if (!read)
            return false;
    }
    // Set after the loop, since "pages" may come before or after "files"; without it the count is
    // 0.
    page->pages = JsonFields::integer(pages);
    return !cursor.failed();
}

} // namespace

EntryFields::EntryFields(const QJsonValue &entry) : m_object(entry.toObject()) {}

// Borrows both arrays without copying them, so they must outlive this object.
EntryFields::EntryFields(const QJsonValue *values, const QString *texts, quint32 textFields)
    : m_values(values), m_texts(texts), m_textFields(textFields)
{
}

QJsonValue EntryFields::value(Field field) const
{
    // A null m_values marks the object made from a parsed element, where members are looked up by
    // name.
    if (!m_values)
        return m_object.value(name(field));
    if (m_textFields & (1u << unsigned(field)))
        return QJsonValue(m_texts[size_t(field)]);
    return m_values[size_t(field)];
}

QString EntryFields::text(Field field) const
{
    if (m_values && (m_textFields & (1u << unsigned(field))))
        return m_texts[size_t(field)];
    return JsonFields::text(value(field));
}

QLatin1String EntryFields::name(Field field)
{
    const std::string_view n = kFieldNames[size_t(field)];
    return QLatin1String(n.data(), int(n.size()));
}

// Common members are filled first; the switch then adds what the kind of listing needs. A folder
// entry gets no clientPath here, while category and search entries use their own path.
FileInfo fileInfo(const EntryFields &entry, Listing listing, bool shootingTime)
{
    FileInfo info;
    auto v = [&entry](Field field) { return entry.value(field); };

    info.id = JsonFields::integer(v(Field::Id));
    info.name = entry.text(Field::Name);
    // Backslashes become slashes here, so clientPath() and other users of the path need to look
    // for one separator only.
    info.path = entry.text(Field::Path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    info.type = entry.text(Field::Type);
    info.dir = info.type == QLatin1String("dir");
    // The size stays a double; only a fraction is cut off, so 10.7 becomes 10.
    info.size = std::trunc(JsonFields::numberOrText(v(Field::Size)));
    info.uid = JsonFields::integerOrText(v(Field::Uid));
    info.gid = JsonFields::integerOrText(v(Field::Gid));

    switch (listing) {
    case Listing::Folder:
        info.displayTime = JsonFields::numberOrText(v(Field::Modtime));
        info.udelete = JsonFields::integer(v(Field::Udelete));
        break;
    case Listing::Category:
    case Listing::Search:
        info.clientPath = info.path;
        info.cttime = JsonFields::numberOrText(v(Field::Cttime));
        info.modtime = JsonFields::numberOrText(v(Field::Modtime));
        info.sttime = JsonFields::numberOrText(v(Field::Sttime));
        info.duration = JsonFields::integer(v(Field::Duration));
        if (listing == Listing::Category) {
            // What the view shows as the time depends on the listing: sttime or cttime for a
            // category, modtime for a search and for a folder.
            info.displayTime = shootingTime ? info.sttime : info.cttime;
            info.artist = entry.text(Field::Artist);
            info.album_name = entry.text(Field::AlbumName);
        } else {
            info.displayTime = info.modtime;
        }
        break;
    }
    return info;
}

FileInfo fileInfo(const QJsonValue &entry, Listing listing, bool shootingTime)
{
    return fileInfo(EntryFields(entry), listing, shootingTime);
}

// Compares whole strings, trailing slash included: "backup/" matches, "backup" and "backup/a" do
// not.
bool isAreaRoot(const QString &path)
{
    return path.isEmpty() || path == QLatin1String("backup/") || path == QLatin1String("safebox/")
        || path == QLatin1String("share/");
}

QJsonValue documentFtype(const QString &ftype)
{
    // Any other kind passes through unchanged. For "docall" the setting decides: if it is "docall"
    // too, the five kinds go out as an array, otherwise the setting goes out as a single text.
    if (ftype != QLatin1String("docall"))
        return ftype;
    const QString setting = g_config.fileType;
    if (setting == QLatin1String("docall"))
        return QJsonArray{QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("txt"),
                          QStringLiteral("pdf"), QStringLiteral("ppt")};
    return setting;
}

// With useName false, a directory whose path is "a/docs/" under the folder "share/x" loses its
// last slash, yields "docs" and ends as "share/x/docs/". The component is a view into info, so
// nothing is copied until the append.
QString clientPath(const FileInfo &info, const QString &clientFolder, bool useName)
{
    // Put together in one buffer: a listing page makes one of these for each of its entries.
    QStringView component;
    if (useName) {
        component = info.name;
    } else {
        QStringView path(info.path);
        // Trailing slashes go first, or the part after the last slash would be empty; a lone "/"
        // is kept.
        while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            component = path.mid(slash + 1);
    }
    QString result;
    // The extra 2 leaves room for the slash between the parts and the one that closes a directory.
    result.reserve(clientFolder.size() + int(component.size()) + 2);
    result.append(clientFolder);
    if (!clientFolder.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    result.append(component.data(), int(component.size()));
    if (info.dir && !result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    return result;
}

Page page(const QJsonValue &data, const EntryRule &entry, int maxEntries)
{
    const QJsonObject object = data.toObject();
    Page page;
    page.pages = JsonFields::integer(object.value(QStringLiteral("pages")));
    const QJsonArray files = object.value(QStringLiteral("files")).toArray();
    // The array's size is known before any record is made, so an overfull page returns here with
    // pages set and files empty.
    if (maxEntries != kUnbounded && files.size() > maxEntries) {
        page.overfull = true;
        return page;
    }
    page.files.reserve(files.size());
    for (const QJsonValue &element : files) {
        std::optional<FileInfo> info = entry(EntryFields(element));
        if (info)
            page.files.append(std::move(*info));
    }
    return page;
}

// Members may come in any order, so "result" can follow "data": records are made before success is
// known, and the page is thrown away at the end if the reply did not succeed.
std::optional<Page> readPage(const QByteArray &reply, const EntryRule &entry, int maxEntries)
{
    StrictJsonCursor cursor(reply);
    if (!cursor.beginObject())
        return std::nullopt;
    Page page;
    bool succeeded = false;
    bool sawData = false;
    std::string_view key;
    while (cursor.nextKey(&key)) {
        bool read = false;
        if (key == "result") {
            QJsonValue result;
            read = cursor.readScalar(&result);
            // Only a JSON true counts as success; a number or a text reads as false.
            succeeded = result.toBool(false);
        } else if (key == "data") {
            read = readData(cursor, entry, maxEntries, &page);
            sawData = true;
            // Returns without looking at the rest, because readData() stopped in the middle of the
            // array. This must come before the next nextKey().
            if (read && page.overfull)
                return page;
        } else {
            read = cursor.skipValue();
        }
        if (!read)
            return std::nullopt;
    }
    // All three must hold: the cursor accepts the end of the reply, "result" was true and "data"
    // was present.
    if (!cursor.finish() || !succeeded || !sawData)
        return std::nullopt;
    return page;
}

} // namespace ListingRules
