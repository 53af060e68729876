#include "media/SdlAudio.h"

#include "foundation/Debug.h"

#include <SDL.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sdlLock;

// ALSA prints its errors on standard error unless given a handler; without a sound card that
// is several lines at every device open. The handler is process-wide and SDL loads the same
// library by the same name, so it holds for SDL's use of it.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);
using AlsaStrError = const char* (*)(int);
constexpr const char* kAlsaLibrary = "libasound.so.2";

AlsaStrError g_alsaStrError = nullptr;

void AlsaToTrace(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    if (!TraceEnabled() || !fmt)
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const char* reason = err && g_alsaStrError ? g_alsaStrError(err) : nullptr;
    LogDebug("audio: ALSA %s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?", text,
             reason ? ": " : "", reason ? reason : "");
}

void SdlToTrace(void*, int, SDL_LogPriority, const char* message) { LogDebug("audio: SDL: %s", message ? message : ""); }

void RouteLibraryMessagesToTrace()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the process: the handler must outlive every use of the library.
        void* alsa = dlopen(kAlsaLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!alsa)
            return;
        auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
        g_alsaStrError = reinterpret_cast<AlsaStrError>(dlsym(alsa, "snd_strerror"));
        if (set)
            set(AlsaToTrace);
    });
    SDL_LogSetOutputFunction(SdlToTrace, nullptr);
}

}  // namespace

bool InitSdlAudio()
{
    std::lock_guard<std::mutex> lock(g_sdlLock);
    RouteLibraryMessagesToTrace();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void ReleaseSdlThreadState() { SDL_TLSCleanup(); }

void QuitSdlAudio()
{
    std::lock_guard<std::mutex> lock(g_sdlLock);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(0) == 0)
        SDL_Quit();
}
