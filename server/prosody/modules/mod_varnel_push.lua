-- The push extension "urn:varnel:push:0". A device registers its push token and
-- reports the read state of a conversation; both are answered with a result once they check
-- out, and kept per account (the last registration per resource, the last badge per chat).
--
--   <iq type='set'><register xmlns=NS><token/><platform/><sandbox>true|false</sandbox>[<version/>]</register></iq>
--   <iq type='set'><sync xmlns=NS><read jid=BARE badge=N/></sync></iq>
--
-- Only the account itself can ask (the "self" hooks).

local st = require "util.stanza";
local jid_util = require "util.jid";

local ns = "urn:varnel:push:0";
local registrations = module:open_store("varnel_push_registrations");
local reads = module:open_store("varnel_push_reads");

local function bad_request(origin, stanza, text)
	origin.send(st.error_reply(stanza, "modify", "bad-request", text));
	return true;
end

module:hook("iq-set/self/" .. ns .. ":register", function(event)
	local origin, stanza = event.origin, event.stanza;
	local register = stanza.tags[1];
	local token = register:get_child_text("token");
	local sandbox = register:get_child_text("sandbox");
	if not token or token == "" then return bad_request(origin, stanza, "Missing token"); end
	if sandbox ~= "true" and sandbox ~= "false" then return bad_request(origin, stanza, "sandbox must be true or false"); end
	local all = registrations:get(origin.username) or {};
	all[origin.resource or ""] = {
		token = token;
		platform = register:get_child_text("platform") or "";
		sandbox = sandbox == "true";
		version = register:get_child_text("version");
	};
	registrations:set(origin.username, all);
	origin.send(st.reply(stanza));
	return true;
end);

module:hook("iq-set/self/" .. ns .. ":sync", function(event)
	local origin, stanza = event.origin, event.stanza;
	local read = stanza.tags[1]:get_child("read");
	local chat = read and read.attr.jid and jid_util.prep(read.attr.jid);
	local badge = read and tonumber(read.attr.badge or "");
	if not chat or jid_util.bare(chat) ~= chat or not jid_util.node(chat) then
		return bad_request(origin, stanza, "read needs a bare JID");
	end
	if not badge or badge ~= math.floor(badge) or badge < 0 or badge > 9999 then
		return bad_request(origin, stanza, "badge must be a whole number from 0 to 9999");
	end
	local all = reads:get(origin.username) or {};
	all[chat] = { badge = badge; at = os.time() };
	reads:set(origin.username, all);
	origin.send(st.reply(stanza));
	return true;
end);
