#include "DigestMethods.h"

#include <openssl/evp.h>

#include <memory>

namespace {

struct FetchedMethodDeleter {
    void operator()(EVP_MD *method) const { EVP_MD_free(method); }
};

} // namespace

const EVP_MD *DigestMethods::md5()
{
    // Released after main returns, before the library's own clean-up: that was registered when
    // the library started, which the fetch itself does at the latest.
    static const std::unique_ptr<EVP_MD, FetchedMethodDeleter> fetched(
        EVP_MD_fetch(nullptr, "MD5", nullptr));
    return fetched ? fetched.get() : EVP_md5();
}
