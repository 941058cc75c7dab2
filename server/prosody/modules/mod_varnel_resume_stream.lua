-- A resumed stream reads its connection afresh.
--
-- When stream management resumes a session, mod_smacks moves the new connection onto the old
-- session object (its filters, its stream parser, its send functions) but leaves that object's
-- `data` function, the one mod_c2s calls for every chunk read from the connection, as it was.
-- That function still holds the filters and the XML parser of the connection that died: the
-- WebSocket frame buffer with whatever half frame it held when the connection broke, and a parser
-- that may stand in the middle of a stanza. The first bytes of the new connection are then
-- appended to that leftover, so the server reads an invalid frame or not-well-formed XML right
-- after <resumed/> and closes a stream whose frames are all well formed.
--
-- The new connection's own `data` function reads through its own filters and parser, which
-- mod_smacks has already pointed at the resumed session; use that one from now on.
local function read_afresh(event)
	local resumed, fresh = event.resumed, event.origin;
	if resumed and fresh and fresh.data and resumed.conn == fresh.conn then
		resumed.data = fresh.data;
		resumed.log("debug", "Resumed stream reads its new connection afresh");
	end
end

module:hook("smacks-hibernation-end", read_afresh);
