-- A chat message that the recipient's archive holds is not kept for offline delivery as well.
-- The client catches up from the archive after every sign-in; with Prosody's offline store also
-- on, each message missed would reach it twice, once flushed from the offline store and once from
-- the archive walk, and be parsed, decrypted or matched, and acknowledged twice. What the archive
-- does not hold (a no-store hint, a stanza the archive's rules leave out, an account whose archive
-- preferences exclude the sender) still goes to the offline store, so nothing is lost.
--
-- Needs "mam", which stamps the archived copy with its <stanza-id by='recipient'/> before the
-- stanza is routed (priority 0 on message/bare, ahead of the offline handling).

module:depends("mam");

local xmlns_st_id = "urn:xmpp:sid:0";

-- Ahead of mod_offline (priority -1): handled means neither stored offline nor bounced.
module:hook("message/offline/handle", function(event)
	local username = event.username;
	if not username then return; end
	if event.stanza:get_child_with_attr("stanza-id", xmlns_st_id, "by", username .. "@" .. module.host) then
		module:log("debug", "Archived, not stored offline: %s", event.stanza:top_tag());
		return true;
	end
end, 1);
