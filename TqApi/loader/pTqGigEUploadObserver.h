// Interface of the party that is told when a GigE loader session's device is
// lost or back: the GigE transport, which hands lost sessions nobody holds to
// its cleaner.
#pragma once

class cTqGigEUpload;

class pTqGigEUploadObserver {
 public:
  virtual ~pTqGigEUploadObserver() = default;
  // Both run on the session controller's thread. The observer may hand the
  // session to another thread for closing and deleting; it must not delete
  // it itself, nor wait for a request of that session.
  virtual void HandleUploadPlugged(cTqGigEUpload* session) = 0;
  virtual void HandleUploadUnplugged(cTqGigEUpload* session) = 0;
};
