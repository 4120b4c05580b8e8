#pragma once

#include <QMetaType>

// Why a file view shows nothing; the empty-folder placeholder picks its texts by it and 0 hides it.
enum NullFileType : int {
    NullNone = 0,          // hide the placeholder
    NullMobileFolder = 1,  // empty folder in the mobile-backup view
    NullPictures = 2,
    NullVideos = 3,
    NullMusic = 4,
    NullDocuments = 5,
    NullShareOrPcFolder = 6,
    NullSafeboxFolder = 7,
    NullSearch = 8,        // the search found nothing
    NullListingFailed = 9, // the listing failed: its failure and a way to ask again stand in its place
};

Q_DECLARE_METATYPE(NullFileType)
