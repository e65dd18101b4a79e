#pragma once
// Open connections, TLS sessions and name lookups outlive the transport that made them: the
// transfers of one thread share them through a libcurl share, which passes to the next thread
// when the thread ends (the transfer pool starts a thread per transfer), so that a transfer
// reuses an open connection instead of a new TCP and TLS handshake.
#include <curl/curl.h>

// The share of the calling thread's transfers; null when libcurl could not make one.
CURLSH* thread_connection_share();

// Open connections and TLS sessions are given up: the transfers that follow connect anew.
// Called when the trusted authorities change, since a reused connection or a resumed session
// would skip the new check.
void retire_connection_shares();
