#pragma once

#include <QString>

// A transfer failure as the HTTP client reports it. The codes are the ones the callers
// distinguish; every transport library result maps onto one of them in one table.
enum class UrlErrorCode {
    cannotConnectToHost,
    cannotFindHost,
    dnsLookupFailed,
    networkConnectionLost,
    notConnectedToInternet,
    timedOut,
    cancelled,
    badServerResponse,
    badURL,
    secureConnectionFailed,
    unknown,
};

struct UrlError {
    UrlErrorCode code = UrlErrorCode::unknown;
    // The error's own localized description, as shown to users.
    QString localizedDescription;

    QString description() const { return localizedDescription; }
};
