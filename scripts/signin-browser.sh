#!/usr/bin/env bash
# The browser of scripts/run.sh where there is no display: xdg-open hands it the login page's
# address ($BROWSER). It signs the local platform's account in on that page's form, as a person
# would, and follows the page's redirect to the program's fw-drive address, which hands the
# answer to the running program. Any other address it cannot open.
set -euo pipefail
page="${1:-}"
case "$page" in
  https://*/oauth2/authorize\?*) ;;
  *) echo "signin-browser.sh: no browser here to open $page" >&2; exit 1 ;;
esac
: "${QUELT_SIGNIN_LOGIN:?}" "${QUELT_SIGNIN_PASSWORD_FILE:?}" "${QUELT_SIGNIN_CA:?}" "${QUELT_SIGNIN_PROGRAM:?}"
# The form carries the page's own fields (the query) beside the login and the password; the
# password goes through standard input, never the command line.
answer="$(tr -d '\n' <"$QUELT_SIGNIN_PASSWORD_FILE" |
  curl -sS --cacert "$QUELT_SIGNIN_CA" -o /dev/null -w '%{http_code} %{redirect_url}' \
    --data "${page#*\?}" --data-urlencode "login=$QUELT_SIGNIN_LOGIN" --data-urlencode "password@-" \
    "${page%%\?*}")"
case "$answer" in
  "302 fw-drive://oauth"*) exec "$QUELT_SIGNIN_PROGRAM" "${answer#302 }" ;;
  *) echo "signin-browser.sh: the sign-in page answered $answer" >&2; exit 1 ;;
esac
