#!/usr/bin/env bash
# Fills in server/prosody/prosody.cfg.lua.in as a deployment would and has prosodyctl check the
# result, so the template stays a configuration that Prosody accepts. Exit 77: no Prosody here.
set -euo pipefail
root=$1
command -v prosodyctl >/dev/null && command -v openssl >/dev/null || exit 77
dir=$(mktemp -d "${TMPDIR:-/tmp}/varnel-template-XXXXXX")
trap 'rm -rf "$dir"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,DNS:upload.localhost" \
  -keyout "$dir/server.key" -out "$dir/server.crt" 2>/dev/null
mkdir "$dir/data"
{
  # Prosody refuses to run as root unless told; nothing here starts a server.
  echo 'run_as_root = true'
  echo "certificates = \"$dir\""
  sed -e "s#@VARNEL_DOMAIN@#localhost#g" \
      -e "s#@VARNEL_DATA_DIR@#$dir/data#g" \
      -e "s#@VARNEL_MODULES_DIR@#$root/server/prosody/modules#g" \
      -e "s#@VARNEL_CERTIFICATE@#$dir/server.crt#g" \
      -e "s#@VARNEL_KEY@#$dir/server.key#g" \
      -e "s#@VARNEL_ADMIN@#admin@localhost#g" \
      -e "s#@VARNEL_TURN_SECRET@#template-check-secret#g" \
      -e "s#@VARNEL_TURN_URIS@#\"turn:localhost:3478?transport=udp\"#g" \
      "$root/server/prosody/prosody.cfg.lua.in"
} > "$dir/prosody.cfg.lua"

if grep -n '@VARNEL_[A-Z_]*@' "$dir/prosody.cfg.lua"; then
  echo "a placeholder is left unfilled" >&2
  exit 1
fi
for module in $(sed -n 's/^\t"\(varnel_[a-z0-9_]*\)";.*/\1/p' "$dir/prosody.cfg.lua"); do
  [ -f "$root/server/prosody/modules/mod_$module.lua" ] || { echo "mod_$module.lua is missing" >&2; exit 1; }
done
# The administrator must be global (before the first VirtualHost): a host's administrator is
# refused the console's reload and shutdown.
# (One process: with pipefail, grep -q leaving early would fail the pipe now and then.)
if ! awk '/^VirtualHost/ { exit } $0 == "admins = { \"admin@localhost\" }" { found = 1 } END { exit !found }' \
  "$dir/prosody.cfg.lua"; then
  echo "the administrator is not a global one" >&2
  exit 1
fi
prosodyctl --config "$dir/prosody.cfg.lua" check config
