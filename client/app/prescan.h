#pragma once
// The first look at the program's arguments, before anything else is set up: an OAuth
// redirect to hand over to the running instance, and the word that asks for the service.

// The run modes the pre-scan chooses.
enum run_mode { run_as_client = 0, run_as_service = 1 };

// True when the process has done its whole work (a redirect was forwarded) and ends with 0;
// `mode` becomes run_as_service when the word "service" was seen first.
bool prescan_arguments(int argc, char** argv, int& mode);

// Sends the decoded query of the redirect URL, without "code=", and one NUL byte to the
// login waiting on 127.0.0.1:4242. Writes no log; a warning on the Qt message log when no
// login listens.
void forward_oauth_redirect(const char* url);
