-- Server-side conversation deletion in "urn:yourapp:conversation-delete:1".
--
--   <iq type='set' to=OWN-BARE><delete-conversation xmlns=NS conversation-id=PEER scope='both'/></iq>
--     bumps the revision of (account, peer), stores peer, time and revision, answers
--     <conversation-deleted xmlns=NS revision=N/>, and sends
--     <message from=DOMAIN><conversation-deleted conversation-id=.. deleted-at=MS revision=N/></message>
--     to the account's other resources and (scope "both", local peer) to the peer, whose own
--     record is bumped too; the peer's copy names both sides as "ACCOUNT|PEER".
--   <iq type='get' to=OWN-BARE><deleted-conversations-sync xmlns=NS/></iq>
--     answers the same element holding one <deleted-conversation conversation-id= revision=
--     deleted-at=/> per deleted conversation.
--   <conversation-restore xmlns=NS/> in a message the account sends lifts the record of that
--     conversation on both sides (the revision counter stays, so later deletions still rise).
--
-- Only the account itself can ask: the hooks are the "self" ones, so a request addressed to
-- another user's JID never reaches them.

local st = require "util.stanza";
local jid_util = require "util.jid";
local time_now = require "util.time".now;
local usermanager = require "core.usermanager";

local ns = "urn:yourapp:conversation-delete:1";
local host = module.host;
local records = module:open_store("varnel_conversation_deletes");

local function now_ms() return math.floor(time_now() * 1000); end

-- A bare JID that is not the account's own, or nil.
local function peer_of(text, own_bare)
	local prepped = text and jid_util.prep(text);
	if not prepped then return nil; end
	local bare = jid_util.bare(prepped);
	if bare == own_bare then return nil; end
	return bare;
end

-- Marks (username, peer) deleted at `at`; gives the new revision.
local function mark_deleted(username, peer, at)
	local all = records:get(username) or {};
	local record = all[peer] or { revision = 0 };
	record.revision = record.revision + 1;
	record.at = at;
	record.deleted = true;
	all[peer] = record;
	local ok, err = records:set(username, all);
	if not ok then return nil, err; end
	return record.revision;
end

local function lift(username, peer)
	local all = records:get(username);
	if all and all[peer] and all[peer].deleted then
		all[peer].deleted = nil;
		records:set(username, all);
	end
end

local function notify(username, except, conversation_id, at, revision)
	local user = prosody.hosts[host].sessions[username];
	for _, session in pairs(user and user.sessions or {}) do
		if session ~= except then
			session.send(st.message({ from = host, to = session.full_jid, type = "headline" })
				:tag("conversation-deleted", { xmlns = ns, ["conversation-id"] = conversation_id,
					["deleted-at"] = tostring(at), revision = tostring(revision) }));
		end
	end
end

module:hook("iq-set/self/" .. ns .. ":delete-conversation", function(event)
	local origin, stanza = event.origin, event.stanza;
	local request = stanza.tags[1];
	local own_bare = origin.username .. "@" .. origin.host;
	local peer = peer_of(request.attr["conversation-id"], own_bare);
	local scope = request.attr.scope or "both";
	if not peer or (scope ~= "both" and scope ~= "self") then
		origin.send(st.error_reply(stanza, "modify", "bad-request", "A peer's JID and scope 'both' or 'self' are required"));
		return true;
	end
	local at = now_ms();
	local revision, err = mark_deleted(origin.username, peer, at);
	if not revision then
		origin.send(st.error_reply(stanza, "wait", "internal-server-error", tostring(err)));
		return true;
	end
	origin.send(st.reply(stanza):tag("conversation-deleted", { xmlns = ns, revision = tostring(revision) }));
	notify(origin.username, origin, peer, at, revision);

	local peer_node, peer_host = jid_util.split(peer);
	if scope == "both" and peer_node and peer_host == host and usermanager.user_exists(peer_node, host) then
		local peer_revision = mark_deleted(peer_node, own_bare, at);
		if peer_revision then notify(peer_node, nil, own_bare .. "|" .. peer, at, peer_revision); end
	end
	return true;
end);

module:hook("iq-get/self/" .. ns .. ":deleted-conversations-sync", function(event)
	local origin, stanza = event.origin, event.stanza;
	local reply = st.reply(stanza):tag("deleted-conversations-sync", { xmlns = ns });
	local all = records:get(origin.username) or {};
	local peers = {};
	for peer, record in pairs(all) do
		if record.deleted then peers[#peers + 1] = peer; end
	end
	table.sort(peers);
	for _, peer in ipairs(peers) do
		reply:tag("deleted-conversation", { ["conversation-id"] = peer, revision = tostring(all[peer].revision),
			["deleted-at"] = tostring(all[peer].at) }):up();
	end
	origin.send(reply);
	return true;
end);

-- A message the account sends with the restore element brings the conversation back.
local function restore(event)
	local origin, stanza = event.origin, event.stanza;
	if not origin.username or not stanza:get_child("conversation-restore", ns) then return; end
	local own_bare = origin.username .. "@" .. origin.host;
	local peer = peer_of(stanza.attr.to, own_bare);
	if not peer then return; end
	lift(origin.username, peer);
	local peer_node, peer_host = jid_util.split(peer);
	if peer_node and peer_host == host then lift(peer_node, own_bare); end
end

module:hook("pre-message/bare", restore, 10);
module:hook("pre-message/full", restore, 10);
