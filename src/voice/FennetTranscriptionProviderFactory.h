#pragma once

#include "FennetTranscriptionProvider.h"

#include <memory>

class HttpClient;
class SpeechRecognizer;
class UserDefaults;

namespace FennetTranscriptionProviderFactory {
// Chooses the provider for the whole run from "quorlfennet.stt": the worker upload, unless the
// setting is exactly "apple", which selects the system recognizer. Called once per run; a changed
// setting applies from the next launch. The arguments must outlive the provider.
std::unique_ptr<FennetTranscriptionProvider> makeDefaultProvider(UserDefaults& defaults, HttpClient& http,
                                                                 SpeechRecognizer& speechRecognizer);
}
