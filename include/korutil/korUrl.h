// korUrl.h - settings written as one string: scheme, user, host, port, path and named options.
//
//     scheme://user:password@host:port/path?key=value&flag;key=value
//
// A loose splitter and no validator: it never rejects a text, knows no escapes, and leaves the port a text. What it
// adds is the read mark of each option: a consumer reads the options that it knows and then asks whether any was left
// unread, and the user hears of a misspelt option in the log.
//
//     korUrl* url = _korUrl_Parse(KOR_AT(ex, depth), "tcp://broker:1883/in?retries=3&buffer=64k");
//     int64_t retries = _korUrl_GetQueryValueInteger(KOR_AT(ex, depth), url, "retries", 5);
//     int64_t buffer = _korUrl_GetQueryValueBytes(KOR_AT(ex, depth), url, "buffer", 4096);
//     _korUrl_CheckAllKeysRead(KOR_AT(ex, depth), url, &source);
//     _korUrl_Release(KOR_AT_D(depth, ex), url);
//
// Keys are compared without regard to case. Options are kept in the reverse order of writing, so that of a key written
// twice the last one counts. All texts that getters give are the object's own and live as long as the field.
//
// Errors: code 2 if memory is short; code 1 for a number that is none, as told below. An object has no lock: only the
// reference count may be changed by several threads at once; reading an option marks it.

#ifndef KORUTIL_KORURL_H
#define KORUTIL_KORURL_H

#include "korutil/korDpa.h"
#include "korutil/korLogger.h"

KOR_BEGIN_DECLS

/// One option.
typedef struct korUrlQuery {
    char* key;                ///< owned
    char* value;              ///< owned; NULL for an option without "="
    uint8_t read;             ///< 1 after any read
    struct korUrlQuery* next; ///< the option written before this one
} korUrlQuery;

/// The object. Texts are owned, and NULL where the string has no such part.
typedef struct korUrl {
    char* source;       ///< the string as it was parsed or set
    char* scheme;       ///< what stands before "://"
    char* username;     ///< what stands before "@", up to a ":"
    char* password;     ///< what stands behind that ":"
    char* host;         ///< without brackets
    char* port;         ///< as text
    char* path;         ///< with its leading "/"
    korUrlQuery* query; ///< the option written last
    uint64_t refCount;  ///< atomic
} korUrl;

// ---- Objects --------------------------------------------------------------------------------------------------------

/// Makes an empty object with one reference. NULL after a failure.
KOR_API korUrl* _korUrl_Create(korEx* ex, uint8_t depth);

/// Makes an object of `text`; NULL gives an empty one. The order of the steps is the grammar: the last "?" ends the URL
/// and begins the options, which are split at "&" and ";" and at their first "="; the first "://" ends the scheme; the
/// first "@" ends the user, and the first ":" within parts the password off; "[" to "]" is a host; the first "/" begins
/// the path; the first ":" before it ends the host and begins the port. If memory is short an object is given all the
/// same, with what it has: the caller releases it.
KOR_API korUrl* _korUrl_Parse(korEx* ex, uint8_t depth, const char* text);

/// Adds a reference. NULL is accepted; the first two arguments are not used. Any thread.
KOR_API void _korUrl_Retain(uint8_t depth, korEx* ex, korUrl* url);

/// Drops a reference; the last one frees the object. NULL is accepted. Works with an error pending. Any thread.
KOR_API void _korUrl_Release(uint8_t depth, korEx* ex, korUrl* url);

/// Writes scheme, user, host, port, path and options into `buffer` of `size` bytes. Not the text that was parsed: a
/// host comes without brackets, and as "(null)" if there is none; ";" comes as "&"; options come in their reversed
/// order. Code 1 without description for a size of 0; code 12 without description, and a cut text, if it does not fit
/// with its terminator.
KOR_API void _korUrl_ToString(korEx* ex, uint8_t depth, const korUrl* url, char* buffer, uint64_t size);

// ---- Fields ---------------------------------------------------------------------------------------------------------

KOR_API const char* _korUrl_GetSource(const korUrl* url);   ///< the string that was parsed, or NULL
KOR_API const char* _korUrl_GetScheme(const korUrl* url);   ///< the scheme, or NULL
KOR_API const char* _korUrl_GetHost(const korUrl* url);     ///< the host, or NULL
KOR_API const char* _korUrl_GetPort(const korUrl* url);     ///< the port, or NULL
KOR_API const char* _korUrl_GetPath(const korUrl* url);     ///< the path, or NULL
KOR_API const char* _korUrl_GetUsername(const korUrl* url); ///< the user's name, or NULL
KOR_API const char* _korUrl_GetPassword(const korUrl* url); ///< the password, or NULL

/// Sets the field to a copy of `text`, or to NULL. After a failure the field is NULL.
KOR_API void _korUrl_SetSource(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the scheme, as _korUrl_SetSource does.
KOR_API void _korUrl_SetScheme(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the host, as _korUrl_SetSource does.
KOR_API void _korUrl_SetHost(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the port, as _korUrl_SetSource does.
KOR_API void _korUrl_SetPort(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the path, as _korUrl_SetSource does.
KOR_API void _korUrl_SetPath(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the user's name, as _korUrl_SetSource does.
KOR_API void _korUrl_SetUsername(korEx* ex, uint8_t depth, korUrl* url, const char* text);
/// Sets the password, as _korUrl_SetSource does.
KOR_API void _korUrl_SetPassword(korEx* ex, uint8_t depth, korUrl* url, const char* text);

// ---- Options --------------------------------------------------------------------------------------------------------

/// Adds an option in front of the others; `value` may be NULL. A NULL key is code 1 without description.
KOR_API void _korUrl_AddQuery(korEx* ex, uint8_t depth, korUrl* url, const char* key, const char* value);
/// Removes the first option of that key. Works with an error pending.
KOR_API void _korUrl_RemoveQuery(korEx* ex, uint8_t depth, korUrl* url, const char* key);
/// Removes all options.
KOR_API void _korUrl_ClearQueryList(korEx* ex, uint8_t depth, korUrl* url);

/// The first option, which this does not mark as read; NULL if there is none.
KOR_API korUrlQuery* _korUrl_GetQueryList(const korUrl* url);
/// The first option of that key, marked as read; NULL if there is none.
KOR_API korUrlQuery* _korUrl_GetQuery(const korUrl* url, const char* key);
/// True if there is an option of that key, which is marked as read.
KOR_API bool _korUrl_ContainsQuery(const korUrl* url, const char* key);
/// The value of the first option of that key, marked as read; NULL if there is none, or if it has no value.
KOR_API const char* _korUrl_GetQueryValue(const korUrl* url, const char* key);
/// A new array with the values of all options of that key, marked as read. The caller destroys the array
/// (_korDpa_DestroyPooled with no pool) and not the texts. NULL after a failure.
KOR_API korDpa* _korUrl_GetQueryValues(korEx* ex, uint8_t depth, const korUrl* url, const char* key);

/// 1 if the key's value is "true", in lower case; else 0.
KOR_API uint8_t _korUrl_GetQueryValueBool(korEx* ex, uint8_t depth, const korUrl* url, const char* key);
/// The key's value as _korUrl_StringToInteger reads it, `fallback` without such a key; marked as read. 0 after a
/// failure, and code 1 "Invalid integer value for KEY: VALUE"; an option without value shows as NULL there.
KOR_API int64_t _korUrl_GetQueryValueInteger(korEx* ex, uint8_t depth, const korUrl* url, const char* key,
                                             int64_t fallback);
/// The same as _korUrl_StringToDouble reads it; code 1 "Invalid double value for KEY: VALUE".
KOR_API double _korUrl_GetQueryValueDouble(korEx* ex, uint8_t depth, const korUrl* url, const char* key,
                                           double fallback);
/// The same as _korUrl_StringToBytes reads it; code 1 "Invalid bytes value for KEY: VALUE".
KOR_API int64_t _korUrl_GetQueryValueBytes(korEx* ex, uint8_t depth, const korUrl* url, const char* key,
                                           int64_t fallback);

/// 1 if every option has been read. If not, a statement of level "warn" lists the keys of the others in the order of
/// writing, in the component and with the name and label of `source`, and the result is 0; no error is raised.
KOR_API uint8_t _korUrl_CheckAllKeysRead(korEx* ex, uint8_t depth, const korUrl* url, const korLogSource* source);

KOR_API const char* _korUrlQuery_GetKey(const korUrlQuery* query);   ///< the key
KOR_API korUrlQuery* _korUrlQuery_GetNext(const korUrlQuery* query); ///< the next option, or NULL
KOR_API const char* _korUrlQuery_GetValue(korUrlQuery* query);       ///< the value, or NULL; marks the option as read
KOR_API bool _korUrlQuery_IsRead(const korUrlQuery* query);          ///< true after any read
KOR_API void _korUrlQuery_MarkUnread(korUrlQuery* query);            ///< makes it an option that was not read

// ---- Numbers --------------------------------------------------------------------------------------------------------

/// A decimal number of 64 bits. A text with a "." is read as a fraction, cut toward zero and held within 32 bits. Code
/// 1 without description, and 0, for NULL, no digits, or anything behind the number.
KOR_API int64_t _korUrl_StringToInteger(korEx* ex, uint8_t depth, const char* text);
/// A floating-point number. Errors as _korUrl_StringToInteger.
KOR_API double _korUrl_StringToDouble(korEx* ex, uint8_t depth, const char* text);
/// A decimal number of bytes with a suffix of either case: "k" or "kb" for 2^10, "m" or "mb" for 2^20, "g" or "gb" for
/// 2^30. The product is not checked for overflow. Errors as _korUrl_StringToInteger.
KOR_API int64_t _korUrl_StringToBytes(korEx* ex, uint8_t depth, const char* text);

KOR_END_DECLS

#endif
