#pragma once

#include <openssl/types.h>

// Digest methods looked up once for the process. A digest begun with EVP_md5() looks its method
// up again every time, through the library's shared method store and its lock; a backup burst
// begins one per file, on the uploading thread, beside every other thread that hashes.
class DigestMethods
{
public:
    // MD5; EVP_md5() when the library cannot fetch it.
    static const EVP_MD *md5();
};
