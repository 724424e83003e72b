#ifndef HEADER_QUINTARA_EXPORT
#define HEADER_QUINTARA_EXPORT

// The library builds with hidden visibility; only what carries this macro is exported.
#define KELVO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
# define KELVO_EXTERN_C extern "C"
#else
# define KELVO_EXTERN_C
#endif

// Declares a function of the flat C API.
#define KELVO_C_API KELVO_EXTERN_C KELVO_EXPORT

#define KELVO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

#endif // HEADER_QUINTARA_EXPORT
