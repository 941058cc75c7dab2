-- Creating an account with an invite token over HTTP, for the client's sign-in screen:
--
--   POST /varnel-invite/register   Content-Type: application/json
--   {"username": "...", "password": "...", "token": "..."}
--
-- answered with 200 {"ok": true, "jid": "user@host"}, or with {"ok": false, "error": CODE}:
-- "invalid_token" (403: unknown, expired, used, or a password-reset invite), "invalid_username"
-- (400: empty, too long, or refused by nodeprep), "username_taken" (409), "weak_password" (400:
-- shorter than varnel_invite_min_password_length, default 8, or the username itself),
-- "bad_request" (400: not a JSON object with three strings), "not_allowed" (403: another module
-- refused the registration), "failed" (500).
--
-- Tokens are mod_invites' own: checked with get() and consumed once the account exists, and the
-- registration goes through the "user-registering" and "user-registered" events like every other
-- way in, so mod_invites_register adds the inviter as a contact. The password is never logged.

local json = require "util.json";
local nodeprep = require "util.encodings".stringprep.nodeprep;
local usermanager = require "core.usermanager";

local invites = module:depends("invites");
module:depends("http");

local min_password_length = module:get_option_number("varnel_invite_min_password_length", 8);
local max_username_length = module:get_option_number("varnel_invite_max_username_length", 64);
local max_body_bytes = 4096;

local function answer(event, status, body)
	local response = event.response;
	response.status_code = status;
	response.headers.content_type = "application/json";
	response.headers.cache_control = "no-store";
	return json.encode(body);
end

local function refuse(event, status, code)
	return answer(event, status, { ok = false, error = code });
end

local function handle_register(event)
	local request = event.request;
	local body = request.body;
	if not body or #body == 0 or #body > max_body_bytes then
		return refuse(event, 400, "bad_request");
	end
	local fields = json.decode(body);
	if type(fields) ~= "table" or type(fields.username) ~= "string" or type(fields.password) ~= "string"
		or type(fields.token) ~= "string" then
		return refuse(event, 400, "bad_request");
	end

	local invite = invites.get(fields.token);
	-- A reset invite renews an existing account's password; it creates none.
	if not invite or (invite.additional_data and invite.additional_data.allow_reset) then
		return refuse(event, 403, "invalid_token");
	end

	local username = nodeprep(fields.username, true);
	if not username or #username == 0 or #username > max_username_length then
		return refuse(event, 400, "invalid_username");
	end
	if usermanager.user_exists(username, module.host) then
		return refuse(event, 409, "username_taken");
	end
	local password = fields.password;
	if utf8.len(password) == nil or utf8.len(password) < min_password_length or password:lower() == username then
		return refuse(event, 400, "weak_password");
	end

	local registering = {
		validated_invite = invite;
		username = username;
		host = module.host;
		ip = request.ip;
		allowed = true;
	};
	module:fire_event("user-registering", registering);
	if not registering.allowed then
		return refuse(event, 403, "not_allowed");
	end

	local ok, err = usermanager.create_user(username, password, module.host);
	if not ok then
		module:log("warn", "Could not create %s: %s", username, tostring(err));
		return refuse(event, 500, "failed");
	end
	module:fire_event("user-registered", {
		username = username;
		host = module.host;
		source = "mod_" .. module.name;
		validated_invite = invite;
		ip = request.ip;
	});
	-- mod_invites_register consumes it on "user-registered" when loaded; once more is harmless.
	invite:use();
	module:log("info", "Registered %s with an invite", username);
	return answer(event, 200, { ok = true, jid = username .. "@" .. module.host });
end

module:provides("http", {
	name = "varnel-invite";
	default_path = "/varnel-invite";
	route = {
		["POST /register"] = handle_register;
	};
});
