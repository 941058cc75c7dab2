-- A chat message that the recipient's archive holds is not kept for offline delivery as well.
-- The client catches up from the archive after every sign-in; with Prosody's offline store also
-- on, each message missed would reach it twice, once flushed from the offline store and once from
-- the archive walk, and be parsed, decrypted or matched, and acknowledged twice. What the archive
-- does not hold (a no-store hint, a stanza the archive's rules leave out, an account whose archive
-- preferences exclude the sender, a write that failed) still goes to the offline store, so nothing
-- is lost.
--
-- Needs "mam", which stamps the archived copy with its <stanza-id by='recipient'/> before the
-- stanza is routed (priority 0 on message/bare, ahead of the offline handling). The stamp alone
-- is not taken as proof: only an id the archive reported written (archive-message-added), or one
-- the archive still finds, keeps a message out of the offline store.
--
-- With the offline store on, a message that neither store could take (the disk is full) is
-- answered with a "wait" error, resource-constraint, rather than Prosody's "cancel"
-- service-unavailable: the sender's client keeps it unsent and sends it again later.

module:depends("mam");

local st = require "util.stanza";
local cache = require "util.cache";
local modulemanager = require "core.modulemanager";

local xmlns_st_id = "urn:xmpp:sid:0";
local archive = module:open_store("archive", "archive");

-- Ids the archive reported written, "user@host id". A message is routed (archived, then handled
-- as offline) in one go, so only the newest few are ever looked for here; an older one (a
-- message handed back from a session that ended) is looked up in the archive itself.
local written = cache.new(module:get_option_number("varnel_offline_written_cache", 1000));

module:hook("archive-message-added", function(event)
	if event.for_user and event.id then
		written:set(event.for_user .. "@" .. module.host .. " " .. event.id, true);
	end
end);

local function archive_holds(username, id)
	local key = username .. "@" .. module.host .. " " .. id;
	if written:get(key) then
		written:set(key, nil);
		return true;
	end
	local ok, item = pcall(archive.get, archive, username, id);
	return ok and item ~= nil;
end

-- Ahead of mod_offline (priority -1): handled means neither stored offline nor bounced.
module:hook("message/offline/handle", function(event)
	local username = event.username;
	if not username then return; end
	local bare = username .. "@" .. module.host;
	local stamp = event.stanza:get_child_with_attr("stanza-id", xmlns_st_id, "by", bare);
	if not stamp then return; end
	if stamp.attr.id and archive_holds(username, stamp.attr.id) then
		module:log("debug", "Archived, not stored offline: %s", event.stanza:top_tag());
		return true;
	end
	-- Stamped, yet not in the archive: the stamp must not make mam's own handler (priority -2)
	-- take it as kept either.
	module:log("warn", "Stamped by the archive but not found there, storing offline: %s", event.stanza:top_tag());
	local stripped = st.clone(event.stanza);
	stripped:maptags(function(tag)
		if tag.name == "stanza-id" and tag.attr.xmlns == xmlns_st_id and tag.attr.by == bare then
			return nil;
		end
		return tag;
	end);
	event.stanza = stripped;
end, 1);

-- After mod_offline (-1) and mam (-2): nothing stored the message.
module:hook("message/offline/handle", function(event)
	if not modulemanager.is_loaded(module.host, "offline") then return; end
	local stanza = event.stanza;
	module:log("error", "Neither the archive nor the offline store took %s; the sender is told to try again",
		stanza:top_tag());
	module:send(st.error_reply(stanza, "wait", "resource-constraint", "The message could not be stored; try again later"));
	return true;
end, -3);
