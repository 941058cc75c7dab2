-- The service's own administration commands (ad-hoc, XEP-0050), for administrators of
-- this host only; everyone else gets "forbidden" from mod_adhoc. The XEP-0133 and module or
-- configuration commands come from Prosody's mod_admin_adhoc.
--
-- Options: varnel_admin_namespace (must equal the client's build setting) and
-- varnel_invite_requests_seed = { ["email"] = unix_seconds, ... } to start with pending requests.
-- Like Prosody's own commands, a failure is a "completed" reply with an error note.

local st = require "util.stanza";
local jid_util = require "util.jid";
local usermanager = require "core.usermanager";
local dataforms_new = require "util.dataforms".new;
local adhoc_simple = require "util.adhoc".new_simple_form;
local adhoc_new = module:require "adhoc".new;

local ns = module:get_option_string("varnel_admin_namespace", "https://varnel.app/protocol/admin");
local host = module.host;

local disabled_store = module:open_store("varnel_disabled_users");
local requests_store = module:open_store("varnel_invite_requests");
local vcard_store = module:open_store("vcard");
local invites = module:depends("invites");

local function completed(text) return { status = "completed", info = text }; end
local function failed(text) return { status = "completed", error = { message = text } }; end

local function is_disabled(username)
	return disabled_store:get(username) ~= nil;
end

-- An existing account of this host, by its JID.
local function local_user(text)
	local prepped = text and jid_util.prep(text);
	if not prepped then return nil, "Invalid JID"; end
	local node, jid_host = jid_util.split(prepped);
	if jid_host ~= host or not node then return nil, "Not a user of this host: " .. prepped; end
	if not usermanager.user_exists(node, host) then return nil, "No such user: " .. prepped; end
	return node;
end

local function form_with(field)
	return dataforms_new {
		{ name = "FORM_TYPE", type = "hidden", value = ns };
		field;
	};
end

local jid_form = form_with({ name = "jid", type = "jid-single", required = true });
local email_form = form_with({ name = "email", type = "text-single", required = true });

-- A command on one account: the handler gets the user's node.
local function user_command(action)
	return adhoc_simple(jid_form, function(fields, err)
		if err then return failed("Missing field: jid"); end
		local node, why = local_user(fields.jid);
		if not node then return failed(why); end
		return action(node, jid_util.prep(fields.jid));
	end);
end

local function provide(name, fragment, handler)
	module:provides("adhoc", adhoc_new(name, ns .. "#" .. fragment, handler, "admin"));
end

provide("Ping", "ping", function() return completed("ok"); end);

provide("List users", "list-users", function()
	local names = {};
	for username in usermanager.users(host) do names[#names + 1] = username; end
	table.sort(names);
	local lines = {};
	for _, username in ipairs(names) do
		lines[#lines + 1] = username .. "@" .. host .. "\t" .. (is_disabled(username) and "disabled" or "active");
	end
	return completed(table.concat(lines, "\n"));
end);

-- Every session of this host, one full JID a line: XEP-0133's online list names accounts only,
-- and a kick ends one session (end-user-session with a full JID).
provide("List sessions", "list-sessions", function()
	local lines = {};
	for username, user in pairs(prosody.hosts[host].sessions or {}) do
		for resource in pairs(user.sessions or {}) do
			lines[#lines + 1] = username .. "@" .. host .. "/" .. resource;
		end
	end
	table.sort(lines);
	return completed(table.concat(lines, "\n"));
end);

provide("Set vCard", "set-vcard", user_command(function(node)
	local vcard = st.stanza("vCard", { xmlns = "vcard-temp" })
		:text_tag("FN", node):text_tag("NICKNAME", node);
	local ok, err = vcard_store:set(node, st.preserialize(vcard));
	if not ok then return failed("Could not store the vCard: " .. tostring(err)); end
	return completed("vCard set");
end));

-- Ends the account's sessions, or one of them when a resource is given; hibernating ones too.
local function end_sessions(node, resource, text)
	local user = prosody.hosts[host].sessions[node];
	local ended = 0;
	for session_resource, session in pairs(user and user.sessions or {}) do
		if not resource or session_resource == resource then
			session:close({ condition = "policy-violation", text = text });
			ended = ended + 1;
		end
	end
	return ended;
end

provide("Disable user", "disable-user", user_command(function(node)
	local ok, err = disabled_store:set(node, { at = os.time() });
	if not ok then return failed("Could not disable: " .. tostring(err)); end
	-- Logins are refused from now on (below); the live sessions go as well.
	end_sessions(node, nil, "Account disabled by an administrator");
	return completed("User disabled");
end));

provide("Enable user", "enable-user", user_command(function(node)
	local ok, err = disabled_store:set(node, nil);
	if not ok then return failed("Could not enable: " .. tostring(err)); end
	return completed("User enabled");
end));

provide("End user session", "end-user-session", user_command(function(node, prepped)
	local _, _, resource = jid_util.split(prepped);
	local ended = end_sessions(node, resource, "Session ended by an administrator");
	return completed(("Ended %d session(s)"):format(ended));
end));

provide("List invite requests", "list-invite-requests", function()
	local pending = requests_store:get(nil) or {};
	local emails = {};
	for email in pairs(pending) do emails[#emails + 1] = email; end
	table.sort(emails, function(a, b)
		if pending[a] ~= pending[b] then return pending[a] < pending[b]; end
		return a < b;
	end);
	local lines = {};
	for _, email in ipairs(emails) do lines[#lines + 1] = email .. "\t" .. tostring(pending[email]); end
	return completed(table.concat(lines, "\n"));
end);

provide("Create invite", "create-invite", function()
	local invite, err = invites.create_account();
	if not invite then return failed("Could not create an invite: " .. tostring(err)); end
	return completed(invite.landing_page or invite.uri);
end);

provide("Delete invite request", "delete-invite-request", adhoc_simple(email_form, function(fields, err)
	if err then return failed("Missing field: email"); end
	local pending = requests_store:get(nil) or {};
	if pending[fields.email] == nil then return failed("No such invite request: " .. fields.email); end
	pending[fields.email] = nil;
	requests_store:set(nil, pending);
	return completed("Invite request deleted");
end));

-- Disabled accounts: every SASL profile answers "disabled" for them, so the client gets
-- <failure><account-disabled/></failure>. Wrapped once per profile table (clean clones share it).
local function wrap_profile(profile)
	if profile.varnel_disable_check then return; end
	profile.varnel_disable_check = true;
	for name, fn in pairs(profile) do
		if type(fn) == "function" and (name == "plain" or name == "plain_test" or name:match("^scram_")) then
			profile[name] = function(sasl, username, ...)
				local results = table.pack(fn(sasl, username, ...));
				if username and is_disabled(username) then
					-- The state flag is the last value of every profile function.
					results[results.n] = false;
					if name == "plain_test" then results[1] = false; end
				end
				return table.unpack(results, 1, results.n);
			end
		end
	end
end

module:hook("stream-features", function(event)
	local handler = event.origin.sasl_handler;
	if handler and handler.profile then wrap_profile(handler.profile); end
end, -10);

-- Pending requests to start with (a demo server, a test).
local seed = module:get_option("varnel_invite_requests_seed");
if type(seed) == "table" and requests_store:get(nil) == nil then
	requests_store:set(nil, seed);
end

-- Prosody 0.12's shutdown command calls prosody.shutdown from a timer, outside the main async
-- thread; mod_c2s then fails waiting for its sessions to close ("Not running in an async
-- context") and the server never stops. Outside that thread, the shutdown runs inside it.
local async = require "util.async";
if not prosody.varnel_shutdown_in_thread then
	prosody.varnel_shutdown_in_thread = true;
	local shutdown = prosody.shutdown;
	prosody.shutdown = function(reason, code)
		if async.ready() or not prosody.main_thread then return shutdown(reason, code); end
		prosody.main_thread:run(function() shutdown(reason, code); end);
	end
end
