#pragma once
// The folder monitor the client loads at run time: a small C interface over inotify.
//
// One thread (started by InitCom, joined by UnInitCom) reads the changes of every watched tree
// and hands each to the callback as one JSON object in UTF-16:
//   {"Type":0|1|2|3,"DirIndex":<handle>,"PathFileName":"..."}                       0 appeared,
//                                                                                   1 went away,
//                                                                                   3 changed
//   {"Type":2,"DirIndex":<handle>,"OldPathFileName":"...","NewPathFileName":"..."}  renamed
//   {"Type":4,"DirIndex":<handle>,"PathFileName":"..."}   a folder that could not be watched (the
//                                                         kernel's watch limit); nothing below it
//                                                         is watched either
//   {"Type":5,"DirIndex":<handle>,"PathFileName":"..."}   changes below this root were lost (the
//                                                         kernel's queue overflowed)
//   {"Type":6,"DirIndex":<handle>,"PathFileName":"..."}   a watched folder went away: the root
//                                                         deleted, moved away or its watch
//                                                         ended by the kernel, or the file system
//                                                         of the root or of a folder below it
//                                                         unmounted; nothing below it is
//                                                         watched any more (a root until
//                                                         StopMonitor and StartMonitor again)
// Paths are absolute with "/" separators. Files are reported when closed after writing, not when
// created; a new folder is watched, then walked, so that what appeared in it meanwhile is
// reported too. After a lost queue every tree is walked again for folders that appeared
// meanwhile, which are watched from then on, before Type 5 is reported on each watched root.
// Folders that StartMonitor could not watch are reported by the thread, after StartMonitor.

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DirSentinelCallback)(int code, const char16_t *json);

// The folder of the library's own log file; nothing is logged before it is set.
__attribute__((visibility("default"))) void SetLogPath(const char *folder);
__attribute__((visibility("default"))) void InitCom(DirSentinelCallback callback);
// Watches the tree below folder (UTF-8); a handle of 0 or more, -1 on failure. flag is unused.
__attribute__((visibility("default"))) int StartMonitor(const char *folder, int flag);
__attribute__((visibility("default"))) void StopMonitor(int handle);
// Stops the thread and waits for it, a callback in flight included; no callback comes after.
__attribute__((visibility("default"))) void UnInitCom(void);

#ifdef __cplusplus
}
#endif
