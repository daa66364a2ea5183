/*
 * Picks the transcription provider for the run: the Sonnvar worker upload whenever its
 * isConfigured() agrees, otherwise the system speech recognizer. The choice is logged, with the
 * upload URL when Sonnvar is chosen.
 */
#include "FennetTranscriptionProviderFactory.h"

#include "AppleSpeechTranscriptionProvider.h"
#include "SonnvarTranscriptionProvider.h"

#include "platform/Log.h"

std::unique_ptr<FennetTranscriptionProvider>
FennetTranscriptionProviderFactory::makeDefaultProvider(UserDefaults& defaults, HttpClient& http,
                                                        SpeechRecognizer& speechRecognizer)
{
    auto sonnvar = std::make_unique<SonnvarTranscriptionProvider>(defaults, http);
    if (sonnvar->isConfigured()) {
        // A password in the worker's URL stays out of the log.
        Log::line(QStringLiteral("🎙️ Transcription: using ") + sonnvar->displayName() + QStringLiteral(" via ")
                  + SonnvarTranscriptionProvider::transcribeURL(defaults).toString(QUrl::RemovePassword));
        return sonnvar;
    }
    // Reached only when the speech-to-text setting is exactly "apple", since isConfigured compares
    // it with that value alone.
    Log::line(QStringLiteral("⚠️ Transcription: Sonnvar disabled — falling back to Apple Speech"));
    return std::make_unique<AppleSpeechTranscriptionProvider>(speechRecognizer);
}
