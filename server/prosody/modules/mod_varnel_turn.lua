-- TURN credentials "urn:varnel:turn:0" for the calls of this host's accounts: short-lived
-- REST-style credentials of a TURN server (coturn's --use-auth-secret) that shares a secret with
-- this server.
--
--   <iq type='get' to=DOMAIN><credentials xmlns=NS/></iq>
--   <iq type='result'><credentials xmlns=NS username='EXPIRY:NAME' password=P ttl=SECONDS>
--       <uri>turn:...</uri>...</credentials></iq>
--
-- The user is the expiry (Unix seconds) and the account's name, the password
-- base64(HMAC-SHA1(secret, user)), so the TURN server checks it without asking anyone. Only
-- signed-in accounts of this host are answered. The secret and the URIs come from the
-- configuration and are never logged:
--
--   varnel_turn_secret = "..."                         -- coturn's static-auth-secret
--   varnel_turn_uris = { "turn:turn.example.org:3478?transport=udp" }
--   varnel_turn_ttl = 86400                            -- lifetime in seconds
--
-- Without a secret or without URIs the host has no TURN service: requests get
-- service-unavailable and the client calls without a relay.

local st = require "util.stanza";
local hashes = require "util.hashes";
local base64 = require "util.encodings".base64.encode;

local ns = "urn:varnel:turn:0";
local secret = module:get_option_string("varnel_turn_secret");
local uris = module:get_option_array("varnel_turn_uris", {});
local ttl = module:get_option_number("varnel_turn_ttl", 86400);

if secret == "" then secret = nil; end
if not secret or #uris == 0 then
	module:log("warn", "varnel_turn_secret or varnel_turn_uris is not set; calls get no TURN relay");
else
	module:log("info", "TURN credentials for %d URI(s), valid for %d s", #uris, ttl);
	module:add_feature(ns);
end

module:hook("iq-get/host/" .. ns .. ":credentials", function(event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or not origin.username or origin.host ~= module.host then
		origin.send(st.error_reply(stanza, "auth", "forbidden"));
		return true;
	end
	if not secret or #uris == 0 then
		origin.send(st.error_reply(stanza, "cancel", "service-unavailable", "No TURN server is configured"));
		return true;
	end
	local lifetime = math.floor(ttl);
	local username = ("%d:%s"):format(os.time() + lifetime, origin.username);
	local password = base64(hashes.hmac_sha1(secret, username));
	local reply = st.reply(stanza):tag("credentials", {
		xmlns = ns;
		username = username;
		password = password;
		ttl = ("%d"):format(lifetime);
	});
	for _, uri in ipairs(uris) do
		reply:text_tag("uri", uri);
	end
	origin.send(reply);
	return true;
end);
