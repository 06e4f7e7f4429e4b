#pragma once
// The engine's side of the session the controls share
// (platform/web_session.h): the profile's cookies mirrored for the
// transfers and what a control's answer sets passed back to the profile;
// the host's CA file trusted by the pages as by the transfers.

class QWebEngineCertificateError;
class QWebEngineProfile;

namespace qvhost {

// Joins the profile's cookie store with the transfers' session: every
// cookie the profile holds or gets is mirrored there, every cookie a
// control's answer sets or removes goes into the profile. Once per profile;
// the session is emptied again when the store goes.
void shareSession(QWebEngineProfile* profile);

// True when the host's CA file settles a page's certificate error: the
// engine did not know the chain's authority, and the CA file vouches for
// the chain and the URL's host. Every other error stands.
bool settledByCaFile(const QWebEngineCertificateError& error);

}  // namespace qvhost
