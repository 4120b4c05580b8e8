#pragma once

// The update library's event callback: download progress goes to the running download thread
// as a percentage. Always returns 1.
int OnUpdateLibraryEvent(const char *event, const char *json);
