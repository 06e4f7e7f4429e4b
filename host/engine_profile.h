#pragma once
// The browser engine's profile of qvhost: one per process, the one place
// where the engine's storage, cookies and network trust are set up.

class QWebEngineProfile;

namespace qvhost {

// The profile every page of this process uses (created on first use, owned
// by the application object). Its cookies are the controls' too
// (host/engine_session.h). Its storage is persistent (local storage of
// the pages survives a restart) under $QV_HOST_ENGINE_DIR, by default
// $XDG_DATA_HOME/qvsuite/qvhost-engine; QV_HOST_ENGINE_DIR set but empty
// keeps nothing (an off-the-record profile).
QWebEngineProfile* engineProfile();

// Prepares the engine's start: as root the engine's sandbox cannot run; it
// is then turned off with one line on stderr. Call before the first page.
void prepareEngine();

}  // namespace qvhost
