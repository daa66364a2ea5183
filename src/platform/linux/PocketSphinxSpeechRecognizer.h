#pragma once

#include "platform/SpeechRecognizer.h"

#include <memory>

class PocketSphinxEngine;

// Speech recognition on the machine itself with PocketSphinx and its US English model, so there
// is a recognizer for "en-US" only. Decoding runs on a thread of the recognizer's own, one
// recognition at a time, with the model loaded once and kept; partial and final hypotheses come
// back to the main thread.
//
// Nobody has to grant anything here. The authorization stands for whether the model can be used:
// authorized while the model files are present and readable and, once loading them was tried,
// only when that worked; denied otherwise. It is never undetermined.
class PocketSphinxSpeechRecognizer : public SpeechRecognizer {
public:
    // `modelDirectory` holds the acoustic model folder "en-us", the language model "en-us.lm.bin"
    // and the dictionary "cmudict-en-us.dict".
    explicit PocketSphinxSpeechRecognizer(const QString& modelDirectory = defaultModelDirectory());
    ~PocketSphinxSpeechRecognizer() override;

    // Where the distribution's US English model lives.
    static QString defaultModelDirectory();

    SpeechRecognizerAuthorization authorizationStatus() override;
    // Loads the model (away from the main thread) unless that was tried before.
    QCoro::Task<SpeechRecognizerAuthorization> requestAuthorization() override;
    std::shared_ptr<LocaleSpeechRecognizer> recognizer(const QString& localeIdentifier) override;

private:
    std::shared_ptr<PocketSphinxEngine> m_engine;
};
