#pragma once
// Sharing routes of the test double over the model's sharing side: share links (POST
// "/api/share", "/api/share/email", DELETE "/api/share/{id}"), upload links (POST
// "/api/ulink", PUT and DELETE "/api/ulink/{id}"), the user search (GET
// "/api/invite/workflow?search=") and pictures (GET "/api/user/{id}/picture",
// "/api/account/picture"). Each request must carry the bearer token of a model user.
namespace fakeplatform {

class server;

void add_share_routes(server& srv);

}  // namespace fakeplatform
