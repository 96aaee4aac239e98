#pragma once

#include <httplib.h>

#include "app.h"

namespace vocadra::service {

void addAuthRoutes(App& app, httplib::Server& server);         // /v1/auth/*, /v1/me/preferences
void addDictationRoutes(App& app, httplib::Server& server);    // /v1/dictate
void addMeetingRoutes(App& app, httplib::Server& server);      // /v1/meeting*, chat
void addProfileRoutes(App& app, httplib::Server& server);      // /v1/profiles*
void addIntegrationRoutes(App& app, httplib::Server& server);  // /v1/integrations/*
void addReleaseRoutes(App& app, httplib::Server& server);      // /v1/releases*, /v1/updates/*
void addWebPages(App& app, httplib::Server& server);           // /, /news, /auth
void addTestRoutes(App& app, httplib::Server& server);         // /v1/test/* (only with --test-mode)

}  // namespace vocadra::service
