// texts_bench.cpp - bytes as text and back, 60 bytes (a key) and 4080 (a block), in base64, base64 for URLs, Z85 and
// hexadecimal, beside what the distribution has; a URL parsed and its options looked up, beside uriparser.
//
// The peers' decoders refuse bad text; ours take any character for a digit. uriparser is a validating parser that
// points into the text, and gives options as a list, so that a look-up is a walk of the caller's.

#include "korutil/korEncoding.h"
#include "korutil/korUrl.h"

#include <benchmark/benchmark.h>

#ifdef KOR_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef KOR_HAVE_SODIUM
#include <sodium.h>
#endif
#ifdef KOR_HAVE_ZMQ
#include <zmq.h>
#endif
#ifdef KOR_HAVE_URIPARSER
#include <uriparser/Uri.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

namespace {

korEx* const sharedEx = korEx_Create();

std::vector<uint8_t> someBytes(size_t count)
{
    std::mt19937 engine(5);
    std::vector<uint8_t> made(count);
    std::generate(made.begin(), made.end(), [&] { return static_cast<uint8_t>(engine()); });
    return made;
}

// ---- Encodings: each a pair of routines from and to buffers with room enough
// ------------------------------------------

struct OurBase64 {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        _korBase64_Encode(KOR_AT(sharedEx, 0), bytes, length, text, size);
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        _korBase64_Decode(KOR_AT(sharedEx, 0), bytes, size, text, length);
    }
};

struct OurBase64Url {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        _korBase64Url_Encode(KOR_AT(sharedEx, 0), bytes, length, text, size);
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        _korBase64Url_Decode(KOR_AT(sharedEx, 0), bytes, size, text, length);
    }
};

struct OurBase85 {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        _korBase85_Encode(KOR_AT(sharedEx, 0), bytes, length, text, size);
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        _korBase85_Decode(KOR_AT(sharedEx, 0), bytes, size, text, length);
    }
};

struct OurBinHex {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        _korutil_writeBinHex(KOR_AT(sharedEx, 0), bytes, length, text, size);
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        _korutil_readBinHex(KOR_AT(sharedEx, 0), bytes, size, text, length);
    }
};

#ifdef KOR_HAVE_OPENSSL
struct OpensslBase64 {
    static void encode(const uint8_t* bytes, int length, char* text, int)
    {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), bytes, length);
    }
    static void decode(uint8_t* bytes, int, const char* text, int length)
    {
        EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(text), length);
    }
};
#endif

#ifdef KOR_HAVE_SODIUM
template <int variant>
struct SodiumBase64 {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        sodium_bin2base64(text, static_cast<size_t>(size), bytes, static_cast<size_t>(length), variant);
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        size_t decoded = 0;
        sodium_base642bin(bytes, static_cast<size_t>(size), text, static_cast<size_t>(length), nullptr, &decoded,
                          nullptr, variant);
    }
};

struct SodiumHex {
    static void encode(const uint8_t* bytes, int length, char* text, int size)
    {
        sodium_bin2hex(text, static_cast<size_t>(size), bytes, static_cast<size_t>(length));
    }
    static void decode(uint8_t* bytes, int size, const char* text, int length)
    {
        size_t decoded = 0;
        sodium_hex2bin(bytes, static_cast<size_t>(size), text, static_cast<size_t>(length), nullptr, &decoded, nullptr);
    }
};
#endif

#ifdef KOR_HAVE_ZMQ
struct ZmqZ85 {
    static void encode(const uint8_t* bytes, int length, char* text, int)
    {
        zmq_z85_encode(text, bytes, static_cast<size_t>(length));
    }
    static void decode(uint8_t* bytes, int, const char* text, int) { zmq_z85_decode(bytes, text); }
};
#endif

template <typename Form>
void encode(benchmark::State& state)
{
    std::vector<uint8_t> bytes = someBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> text(bytes.size() * 2 + 16);
    for (auto step : state) {
        Form::encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <typename Form>
void decode(benchmark::State& state)
{
    std::vector<uint8_t> bytes = someBytes(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> decoded(bytes.size() + 16);
    std::vector<char> text(bytes.size() * 2 + 16);
    Form::encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    auto length = static_cast<int>(std::strlen(text.data()));
    for (auto step : state) {
        Form::decode(decoded.data(), static_cast<int>(decoded.size()), text.data(), length);
        benchmark::DoNotOptimize(decoded.data());
        benchmark::ClobberMemory();
    }
    if (std::memcmp(decoded.data(), bytes.data(), bytes.size()) != 0) {
        state.SkipWithError("the bytes did not come back");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <typename Form>
void add(const std::string& form, const std::string& who)
{
    benchmark::RegisterBenchmark(("BM_Texts_" + form + "_encode/" + who).c_str(), encode<Form>)->Arg(60)->Arg(4080);
    benchmark::RegisterBenchmark(("BM_Texts_" + form + "_decode/" + who).c_str(), decode<Form>)->Arg(60)->Arg(4080);
}

// ---- URLs -----------------------------------------------------------------------------------------------------------

constexpr char address[] = "tcp://user:secret@broker.example:1883/in/box"
                           "?retries=3&buffer=64&persist=true&journal=fast&ack=client&window=100&name=abc&tls=false";

void parseOurs(benchmark::State& state)
{
    for (auto step : state) {
        korUrl* url = _korUrl_Parse(KOR_AT(sharedEx, 0), address);
        benchmark::DoNotOptimize(url);
        _korUrl_Release(KOR_AT_D(0, sharedEx), url);
    }
}

// Two options: one of the first and one of the last.
void lookUpOurs(benchmark::State& state)
{
    korUrl* url = _korUrl_Parse(KOR_AT(sharedEx, 0), address);
    for (auto step : state) {
        benchmark::DoNotOptimize(_korUrl_GetQueryValue(url, "buffer"));
        benchmark::DoNotOptimize(_korUrl_GetQueryValue(url, "name"));
    }
    _korUrl_Release(KOR_AT_D(0, sharedEx), url);
}

#ifdef KOR_HAVE_URIPARSER
// With its options taken apart, as ours are.
struct Uri {
    explicit Uri(const char* text)
    {
        const char* error = nullptr;
        uriParseSingleUriA(&uri, text, &error);
        uriDissectQueryMallocA(&options, nullptr, uri.query.first, uri.query.afterLast);
    }
    ~Uri()
    {
        uriFreeQueryListA(options);
        uriFreeUriMembersA(&uri);
    }
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;

    const char* value(const char* key) const
    {
        const UriQueryListA* option = options;
        while (option != nullptr && strcasecmp(option->key, key) != 0) {
            option = option->next;
        }
        return option == nullptr ? nullptr : option->value;
    }

    UriUriA uri = {};
    UriQueryListA* options = nullptr;
};

void parseUriparser(benchmark::State& state)
{
    for (auto step : state) {
        Uri uri(address);
        benchmark::DoNotOptimize(uri.options);
    }
}

void lookUpUriparser(benchmark::State& state)
{
    Uri uri(address);
    for (auto step : state) {
        benchmark::DoNotOptimize(uri.value("buffer"));
        benchmark::DoNotOptimize(uri.value("name"));
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    add<OurBase64>("base64", "korEncoding");
    add<OurBase64Url>("base64url", "korEncoding");
    add<OurBase85>("z85", "korEncoding");
    add<OurBinHex>("hex", "korEncoding");
#ifdef KOR_HAVE_OPENSSL
    add<OpensslBase64>("base64", "openssl");
#endif
#ifdef KOR_HAVE_SODIUM
    add<SodiumBase64<sodium_base64_VARIANT_ORIGINAL>>("base64", "libsodium");
    add<SodiumBase64<sodium_base64_VARIANT_URLSAFE_NO_PADDING>>("base64url", "libsodium");
    add<SodiumHex>("hex", "libsodium");
#endif
#ifdef KOR_HAVE_ZMQ
    add<ZmqZ85>("z85", "libzmq");
#endif
    benchmark::RegisterBenchmark("BM_Texts_url_parse/korUrl", parseOurs);
    benchmark::RegisterBenchmark("BM_Texts_url_option/korUrl", lookUpOurs);
#ifdef KOR_HAVE_URIPARSER
    benchmark::RegisterBenchmark("BM_Texts_url_parse/uriparser", parseUriparser);
    benchmark::RegisterBenchmark("BM_Texts_url_option/uriparser", lookUpUriparser);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
