-- Keeps the call signals of "urn:varnel:call:0" (offer, answer, candidate, terminate) in the
-- message archive. Stock mod_mam archives jingle-message invitations but drops messages without
-- a body, so a callee that answers before the caller's offer reached it could not fetch the
-- offer from the archive. Signals follow the archive's other rules: no headlines, errors or
-- group chat, and a no-store hint wins.
--
-- Needs "mam".

module:depends("mam");

local ns_call = "urn:varnel:call:0";
local ns_hints = "urn:xmpp:hints";

module:hook("archive-should-store", function(event)
	local stanza = event.stanza;
	local kind = stanza.attr.type or "normal";
	if kind ~= "chat" and kind ~= "normal" then return; end
	if stanza:get_child("no-store", ns_hints) or stanza:get_child("no-permanent-store", ns_hints) then return; end
	if stanza:get_child(nil, ns_call) then
		event.reason = "call signal";
		return true;
	end
end, 1);
