#pragma once

#include "services/cloud_sync_service.h"
#include "support/backend_program.h"

#include <httplib.h>

#include <string>

// Detections posted to the backend as the companion app sends them, signed with its key; whether
// the backend took them. Inline: built with the tests' own build of the HTTP library.
inline bool sendPhoneDetections(const BackendProgram& backend, const std::string& detections) {
    httplib::Client companion("127.0.0.1", backend.port());
    const httplib::Headers signature{
        {"X-Signature", syncSignature(QByteArray::fromStdString(detections), backend.signingKey()).toStdString()}};
    const httplib::Result sent = companion.Post("/sync/detected-tracks", signature, detections, "application/json");
    return sent && sent->status == 200;
}
