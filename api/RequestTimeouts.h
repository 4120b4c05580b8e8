#pragma once

// How many seconds a request waits for its reply, by kind of request. Requests of one kind share
// one limit, so the limit is named once here rather than in each request's own file.

// A request to the cloud.
inline constexpr int kCloudTimeout = 30;
// A change to one file or folder on the box (create, rename, delete, read its attributes).
inline constexpr int kSingleItemTimeout = 60;
// A page of a folder listing or of a search on the box.
inline constexpr int kListingTimeout = 30;
// A picture fetched from the box for a thumbnail or an icon.
inline constexpr int kFetchTimeout = 30;
