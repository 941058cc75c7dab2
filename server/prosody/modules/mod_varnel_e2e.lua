-- The encryption extension "urn:varnel:e2e:0", server side: every device's one-time keys, the
-- account's sealed secret storage (the account keys under the recovery phrase) and its history
-- backup, stored whole or in chunks that can resume. The server never sees a plaintext: keys,
-- signatures and blobs are opaque base64 texts here.
--
-- To the account's own bare JID (anyone else asking there gets "forbidden"):
--   set <otk-upload rid=R><key id=.. sig=..>KEY</key>...</otk-upload>  -> <otk-count remaining=N/>
--   get <otk-count rid=R/>                                               -> <otk-count remaining=N/>
--   get <secret-storage/>                      -> <secret-storage version=V>BLOB</secret-storage>
--   set <secret-storage version=V>BLOB</secret-storage>
--   get <backup/>                              -> <backup version=V>BLOB</backup> (up to 4 MB)
--   get <backup seq=S [version=V]/>            -> <backup version=V seq=S total=T size=N>PIECE</backup>
--   set <backup version=V>BLOB</backup>
--   set <backup-chunk version=V seq=S total=T last=0|1>TEXT</backup-chunk>
--   get <backup-status/>                       -> <backup-status version=V received=S total=T/>
-- To the domain, from any account of this host:
--   get <otk-claim><device jid=.. rid=../>...</otk-claim>
--     -> <otk-keys><key jid=.. rid=.. id=.. sig=..>KEY</key>...</otk-keys>: one stored one-time
--        key per listed device, taken out of the store; once a device has none left, its
--        fallback key from the bundle it published ("urn:varnel:e2e:bundle:R") with
--        fallback='true'; without either, <key jid=.. rid=.. missing='true'/>.
--
-- Nothing stored reads as version 0 with an empty text, never as an error: the client tells
-- "nothing there yet" from "the request failed" that way.
--
-- Versions only grow. A secret-storage write below the stored version is stale and refused with
-- "conflict" (the same version replaces: the client seals under version 1 every time). A
-- backup must be newer than the stored one, since each upload carries the server's version plus
-- one; two devices that both read version 4 cannot both store a version 5.

local st = require "util.stanza";
local jid_util = require "util.jid";
local cache = require "util.cache";
local throttle = require "util.throttle";
local usermanager = require "core.usermanager";

local ns = "urn:varnel:e2e:0";
local bundle_node_prefix = "urn:varnel:e2e:bundle:";
local host = module.host;

local max_upload_keys = module:get_option_number("varnel_e2e_otk_upload_max", 100, 1);
-- libolm keeps at most 100 one-time keys and forgets the oldest: a key older than that could be
-- handed out but never used, so the server keeps no more than the device can.
local max_device_keys = module:get_option_number("varnel_e2e_otk_device_max", 100, 1);
-- Every fresh install makes a new device; the one that uploaded longest ago makes room.
local max_devices = module:get_option_number("varnel_e2e_devices_max", 32, 1);
local max_claim_devices = module:get_option_number("varnel_e2e_claim_devices_max", 64, 1);
-- Keys one account may claim per period (seconds), so nobody drains the others' keys.
local claim_budget = module:get_option_number("varnel_e2e_claims_per_period", 300, 1);
local claim_period = module:get_option_number("varnel_e2e_claim_period", 60, 1);
local max_secret_bytes = module:get_option_number("varnel_e2e_secret_max_bytes", 16384, 64);
-- A backup goes up and comes back in chunks, so only the server's disk bounds it: 256 MiB keeps
-- a history of over 400,000 messages (about 600 bytes each, sealed).
local max_backup_bytes = module:get_option_number("varnel_e2e_backup_max_bytes", 268435456, 64);
local max_chunk_bytes = module:get_option_number("varnel_e2e_backup_chunk_max_bytes", 65536, 64);

local otk_store = module:open_store("varnel_e2e_otks");
local secret_store = module:open_store("varnel_e2e_secret_storage");
local backup_store = module:open_store("varnel_e2e_backups");
local upload_store = module:open_store("varnel_e2e_backup_uploads");
-- One entry { text = .. } per chunk ("user/seq"), so that an upload writes each chunk once.
local chunk_store = module:open_store("varnel_e2e_backup_chunks");

local claim_throttles = cache.new(10000);

local mod_pep = module:depends("pep");

module:add_feature(ns);

-- The device-list node --------------------------------------------------------------------

-- A person may wait for someone's first device list: a message to them stays queued until it
-- arrives. PEP refuses a subscription to a node that does not exist yet, so the subscription
-- creates the empty node with the access model its owner gives it anyway (open, one item);
-- the owner's first publication then reaches everyone who waits.
local devices_node = "urn:varnel:e2e:devices:0";
local xmlns_pubsub = "http://jabber.org/protocol/pubsub";

module:hook("iq/bare/" .. xmlns_pubsub .. ":pubsub", function(event)
	if event.stanza.attr.type ~= "set" then return; end
	local subscribe = event.stanza.tags[1]:get_child("subscribe");
	if not subscribe or subscribe.attr.node ~= devices_node then return; end
	local username = jid_util.split(event.stanza.attr.to);
	if not username or not usermanager.user_exists(username, module.host) then return; end
	local service = mod_pep.get_pep_service(username);
	if not service.nodes[devices_node] then
		service:create(devices_node, true, { access_model = "open"; max_items = 1; persist_items = true });
	end
end, 10);

-- Replies -----------------------------------------------------------------------------------

local function refuse(event, error_type, condition, text)
	event.origin.send(st.error_reply(event.stanza, error_type, condition, text));
	return true;
end

local function bad_request(event, text) return refuse(event, "modify", "bad-request", text); end
local function too_large(event, text) return refuse(event, "modify", "not-acceptable", text); end

-- Checks and readers ------------------------------------------------------------------------

-- Only an authenticated client of this host asking at its own bare JID (or with no "to").
local function own_account(event)
	local origin = event.origin;
	return origin.type == "c2s" and origin.username ~= nil and event.to_self == true;
end

local function trim(text)
	return (text or ""):match("^%s*(.-)%s*$");
end

local function is_base64(text)
	return text:match("^[A-Za-z0-9+/]+=?=?$") ~= nil;
end

-- A whole number written in plain decimal, within [low, high]; nil otherwise.
local function decimal(text, low, high)
	if type(text) ~= "string" or not text:match("^%d+$") or #text > 15 then return nil; end
	local n = tonumber(text);
	if n < low or n > high then return nil; end
	return n;
end

-- Device ids are positive and below 2^31; the text is kept as the store's key.
local function device_id(text)
	if not decimal(text, 1, 2147483647) or text:sub(1, 1) == "0" then return nil; end
	return text;
end

-- One-time keys -----------------------------------------------------------------------------

local function otk_count_reply(event, count)
	event.origin.send(st.reply(event.stanza):tag("otk-count", { xmlns = ns, remaining = ("%d"):format(count) }));
	return true;
end

local function stored_keys(username, rid)
	local devices = otk_store:get(username) or {};
	local device = devices[rid];
	return device and #device.keys or 0;
end

module:hook("iq-set/bare/" .. ns .. ":otk-upload", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Keys go to one's own account"); end
	local username = event.origin.username;
	local upload = event.stanza.tags[1];
	local rid = device_id(upload.attr.rid);
	if not rid then return bad_request(event, "rid must be a device id"); end

	local incoming = {};
	for key in upload:childtags("key", ns) do
		if #incoming == max_upload_keys then
			return too_large(event, ("At most %d keys per upload"):format(max_upload_keys));
		end
		local id, sig, text = key.attr.id, key.attr.sig, trim(key:get_text());
		if not id or id == "" or #id > 64 or not id:match("^[%w+/=_%-]+$") then
			return bad_request(event, "A key needs an id");
		end
		if not sig or #sig > 256 or not is_base64(sig) then
			return bad_request(event, "A key needs its base64 signature");
		end
		if #text > 256 or not is_base64(text) then
			return bad_request(event, "A key must be base64");
		end
		incoming[#incoming + 1] = { id = id, key = text, sig = sig };
	end

	local devices = otk_store:get(username) or {};
	local device = devices[rid];
	if not device then
		local count, stalest = 0, nil;
		for other, held in pairs(devices) do
			count = count + 1;
			if not stalest or held.updated < devices[stalest].updated then stalest = other; end
		end
		if count >= max_devices then devices[stalest] = nil; end
		device = { keys = {} };
		devices[rid] = device;
	end

	-- A key uploaded again replaces its older copy; the newest keys are kept.
	local replaced = {};
	for _, key in ipairs(incoming) do replaced[key.id] = true; end
	local keys = {};
	for _, key in ipairs(device.keys) do
		if not replaced[key.id] then keys[#keys + 1] = key; end
	end
	for _, key in ipairs(incoming) do keys[#keys + 1] = key; end
	while #keys > max_device_keys do table.remove(keys, 1); end
	device.keys = keys;
	device.updated = os.time();

	local ok, err = otk_store:set(username, devices);
	if not ok then
		module:log("error", "Storing one-time keys of %s failed: %s", username, err);
		return refuse(event, "wait", "internal-server-error");
	end
	return otk_count_reply(event, #keys);
end);

module:hook("iq-get/bare/" .. ns .. ":otk-count", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Only the account itself may ask"); end
	local rid = device_id(event.stanza.tags[1].attr.rid);
	if not rid then return bad_request(event, "rid must be a device id"); end
	return otk_count_reply(event, stored_keys(event.origin.username, rid));
end);

-- The oldest stored one-time key of the device, removed from the store; or nil.
local function take_one_time_key(username, rid)
	local devices = otk_store:get(username);
	local device = devices and devices[rid];
	if not device or #device.keys == 0 then return nil; end
	local key = table.remove(device.keys, 1);
	local ok, err = otk_store:set(username, devices);
	if not ok then
		module:log("error", "Storing one-time keys of %s failed: %s", username, err);
		return nil;
	end
	return key;
end

-- The fallback key of the bundle that the device published in its account's PEP; or nil.
local function fallback_key(username, rid)
	local service = mod_pep.get_pep_service(username);
	local ok, _, item = service:get_last_item(bundle_node_prefix .. rid, true);
	if not ok or not item then return nil; end
	local bundle = item:get_child("bundle", ns);
	if not bundle or bundle.attr.rid ~= rid then return nil; end
	local fallback = bundle:get_child("fallback_key");
	local key = fallback and trim(fallback:get_child_text("key"));
	if not key or key == "" then return nil; end
	return { id = fallback.attr.id or "", key = key, sig = trim(fallback:get_child_text("signature")) };
end

local function claim_throttle(username)
	local found = claim_throttles:get(username);
	if not found then
		found = throttle.create(claim_budget, claim_period);
		claim_throttles:set(username, found);
	end
	return found;
end

module:hook("iq-get/host/" .. ns .. ":otk-claim", function(event)
	local origin = event.origin;
	if origin.type ~= "c2s" or not origin.username then
		return refuse(event, "auth", "forbidden", "Only accounts of this server may claim keys");
	end
	local devices = {};
	for device in event.stanza.tags[1]:childtags("device", ns) do
		if #devices == max_claim_devices then
			return too_large(event, ("At most %d devices per claim"):format(max_claim_devices));
		end
		devices[#devices + 1] = device;
	end
	if #devices == 0 then return bad_request(event, "A claim names at least one device"); end
	if not claim_throttle(origin.username):poll(#devices) then
		return refuse(event, "wait", "resource-constraint", "Too many keys claimed; try again later");
	end

	local reply = st.reply(event.stanza):tag("otk-keys", { xmlns = ns });
	local answered = {};
	for _, device in ipairs(devices) do
		-- jid and rid go back as the client wrote them: it looks its devices up by that text.
		local attr = { jid = device.attr.jid or "", rid = device.attr.rid or "" };
		local owner = device.attr.jid and jid_util.prep(device.attr.jid);
		local node, owner_host, resource = jid_util.split(owner);
		local rid = device_id(device.attr.rid);
		local key;
		-- One key per device and claim: a device named twice gets nothing the second time.
		if node and owner_host == host and not resource and rid and not answered[node .. "/" .. rid] then
			answered[node .. "/" .. rid] = true;
			key = take_one_time_key(node, rid);
			if not key then
				key = fallback_key(node, rid);
				if key then attr.fallback = "true"; end
			end
		end
		if key then
			attr.id, attr.sig = key.id, key.sig;
			reply:tag("key", attr):text(key.key):up();
		else
			attr.missing = "true";
			reply:tag("key", attr):up();
		end
	end
	origin.send(reply);
	return true;
end);

-- Secret storage ----------------------------------------------------------------------------

module:hook("iq-get/bare/" .. ns .. ":secret-storage", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Secrets are the account's own"); end
	local stored = secret_store:get(event.origin.username) or { version = 0, blob = "" };
	event.origin.send(st.reply(event.stanza)
		:text_tag("secret-storage", stored.blob, { xmlns = ns, version = ("%d"):format(stored.version) }));
	return true;
end);

module:hook("iq-set/bare/" .. ns .. ":secret-storage", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Secrets are the account's own"); end
	local username = event.origin.username;
	local payload = event.stanza.tags[1];
	local version = decimal(payload.attr.version, 1, 2^53);
	if not version then return bad_request(event, "version must be a positive whole number"); end
	local blob = trim(payload:get_text());
	if #blob > max_secret_bytes then
		return too_large(event, ("Secret storage holds at most %d bytes"):format(max_secret_bytes));
	end
	if not is_base64(blob) then return bad_request(event, "The secret storage blob must be base64"); end
	local stored = secret_store:get(username);
	if stored and version < stored.version then
		return refuse(event, "cancel", "conflict", ("Secret storage is at version %d"):format(stored.version));
	end
	local ok, err = secret_store:set(username, { version = version, blob = blob });
	if not ok then
		module:log("error", "Storing the secret storage of %s failed: %s", username, err);
		return refuse(event, "wait", "internal-server-error");
	end
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- History backup ----------------------------------------------------------------------------

-- A chunked backup stays in the chunks it came in: the server never joins a long history into
-- one string, and reads it back a piece at a time. Chunks are keyed by the version they belong
-- to, so an upload never touches the stored backup's own. (Uploads begun before that keying
-- have their chunks under "user/seq": `keyed` is not set on their record.)
local function chunk_key(username, version, seq)
	if version == nil then return ("%s/%d"):format(username, seq); end
	return ("%s/%d/%d"):format(username, version, seq);
end

local function drop_chunks(username, version, count)
	for seq = 0, count - 1 do chunk_store:set(chunk_key(username, version, seq), nil); end
end

-- Forgets the chunks of the upload in progress, if any.
local function drop_upload(username)
	local upload = upload_store:get(username);
	if not upload then return; end
	drop_chunks(username, upload.keyed and upload.version or nil, upload.received);
	upload_store:set(username, nil);
end

local function stored_backup(username)
	return backup_store:get(username) or { version = 0, blob = "", total = 0 };
end

-- The chunks a replaced backup leaves behind.
local function drop_replaced(username, replaced)
	if replaced.chunked then drop_chunks(username, replaced.version, replaced.total); end
end

local function store_backup(event, username, backup, replaced)
	local ok, err = backup_store:set(username, backup);
	if not ok then
		module:log("error", "Storing the backup of %s failed: %s", username, err);
		if backup.chunked then drop_chunks(username, backup.version, backup.total); end
		return refuse(event, "wait", "internal-server-error");
	end
	drop_replaced(username, replaced);
	event.origin.send(st.reply(event.stanza));
	return true;
end

local function stale_backup(event, stored)
	return refuse(event, "cancel", "conflict", ("The stored backup is at version %d"):format(stored.version));
end

-- The stored backup read back in pieces of at most a chunk each: a chunked one in its own
-- chunks, one stored whole cut into pieces of max_chunk_bytes.
local function piece_count(stored)
	if stored.chunked then return stored.total; end
	return math.ceil(#stored.blob / max_chunk_bytes);
end

local function backup_size(stored)
	return stored.chunked and stored.size or #stored.blob;
end

local function piece_text(username, stored, seq)
	if not stored.chunked then return stored.blob:sub(seq * max_chunk_bytes + 1, (seq + 1) * max_chunk_bytes); end
	local chunk = chunk_store:get(chunk_key(username, stored.version, seq));
	return chunk and chunk.text;
end

-- get <backup/> gives the whole backup in one reply, as long as that fits the client's stanza
-- limit (4 MiB); get <backup seq=S [version=V]/> gives piece S of T:
--   <backup version=V seq=S total=T size=BYTES>TEXT</backup>
-- A version that is no longer the stored one gets "conflict": the pieces of two backups never mix.
local whole_reply_max_bytes = 4000000;

module:hook("iq-get/bare/" .. ns .. ":backup", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Backups are the account's own"); end
	local username = event.origin.username;
	local request = event.stanza.tags[1];
	local stored = stored_backup(username);
	local version = ("%d"):format(stored.version);
	if request.attr.seq == nil then
		if backup_size(stored) > whole_reply_max_bytes then
			return too_large(event, ("A backup of %d bytes is read in pieces"):format(backup_size(stored)));
		end
		local blob = stored.blob;
		if stored.chunked then
			local parts = {};
			for seq = 0, stored.total - 1 do parts[#parts + 1] = piece_text(username, stored, seq) or ""; end
			blob = table.concat(parts);
		end
		event.origin.send(st.reply(event.stanza):text_tag("backup", blob, { xmlns = ns, version = version }));
		return true;
	end
	local total = piece_count(stored);
	local seq = decimal(request.attr.seq, 0, math.max(total - 1, 0));
	if not seq then return bad_request(event, ("seq must name one of the %d pieces"):format(total)); end
	if request.attr.version ~= nil and request.attr.version ~= version then return stale_backup(event, stored); end
	local text = "";
	if total > 0 then text = piece_text(username, stored, seq); end
	if not text then
		module:log("error", "Piece %d of the backup of %s is missing", seq, username);
		return refuse(event, "wait", "internal-server-error");
	end
	event.origin.send(st.reply(event.stanza):text_tag("backup", text, {
		xmlns = ns;
		version = version;
		seq = ("%d"):format(seq);
		total = ("%d"):format(total);
		size = ("%d"):format(backup_size(stored));
	}));
	return true;
end);

module:hook("iq-set/bare/" .. ns .. ":backup", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Backups are the account's own"); end
	local username = event.origin.username;
	local payload = event.stanza.tags[1];
	local version = decimal(payload.attr.version, 1, 2^53);
	if not version then return bad_request(event, "version must be a positive whole number"); end
	local blob = trim(payload:get_text());
	if #blob > max_backup_bytes then
		return too_large(event, ("A backup holds at most %d bytes"):format(max_backup_bytes));
	end
	if not is_base64(blob) then return bad_request(event, "The backup blob must be base64"); end
	local stored = stored_backup(username);
	if version <= stored.version then return stale_backup(event, stored); end
	drop_upload(username);
	return store_backup(event, username, { version = version, blob = blob, total = 1 }, stored);
end);

-- Each chunk is base64 on its own; padding only ends the last one.
local function chunk_is_base64(text, last)
	if last then return text:match("^[A-Za-z0-9+/]*=?=?$") ~= nil; end
	return text:match("^[A-Za-z0-9+/]+$") ~= nil;
end

module:hook("iq-set/bare/" .. ns .. ":backup-chunk", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Backups are the account's own"); end
	local username = event.origin.username;
	local payload = event.stanza.tags[1];
	local version = decimal(payload.attr.version, 1, 2^53);
	local total = decimal(payload.attr.total, 1, max_backup_bytes);
	local seq = decimal(payload.attr.seq, 0, max_backup_bytes);
	local last = payload.attr.last;
	if not version or not total or not seq or seq >= total or (last ~= "0" and last ~= "1") then
		return bad_request(event, "A chunk needs version, seq below total, total and last");
	end
	if (last == "1") ~= (seq + 1 == total) then return bad_request(event, "last marks chunk total - 1 only"); end
	local text = trim(payload:get_text());
	if #text == 0 then return bad_request(event, "A chunk is not empty"); end
	if #text > max_chunk_bytes then
		return too_large(event, ("A chunk holds at most %d bytes"):format(max_chunk_bytes));
	end
	local stored = stored_backup(username);
	if version <= stored.version then return stale_backup(event, stored); end

	-- Chunk 0, or another version or chunk count, starts a new upload.
	local upload = upload_store:get(username);
	if seq == 0 or not upload or not upload.keyed or upload.version ~= version or upload.total ~= total then
		if seq ~= 0 then
			return refuse(event, "modify", "unexpected-request", "No such upload in progress: start at chunk 0");
		end
		drop_upload(username);
		upload = { version = version, total = total, received = 0, size = 0, keyed = true };
	end
	if seq ~= upload.received then
		return refuse(event, "modify", "unexpected-request", ("Expected chunk %d"):format(upload.received));
	end
	if upload.size + #text > max_backup_bytes then
		drop_upload(username);
		return too_large(event, ("A backup holds at most %d bytes"):format(max_backup_bytes));
	end
	local complete = seq + 1 == total;
	if not chunk_is_base64(text, complete) or (complete and (upload.size + #text) % 4 ~= 0) then
		drop_upload(username);
		return bad_request(event, "The chunks do not make a base64 backup blob");
	end

	local size;
	local ok, err = chunk_store:set(chunk_key(username, version, seq), { text = text });
	if ok then
		upload.received, upload.size = seq + 1, upload.size + #text;
		size = upload.size;
		if complete then upload = nil; end
		ok, err = upload_store:set(username, upload);
	end
	if not ok then
		module:log("error", "Storing a backup chunk of %s failed: %s", username, err);
		return refuse(event, "wait", "internal-server-error");
	end
	if not complete then
		event.origin.send(st.reply(event.stanza));
		return true;
	end
	-- The chunks are the backup from here on; the replaced backup's go.
	return store_backup(event, username,
		{ version = version, total = total, size = size, chunked = true }, stored);
end);

-- The upload in progress; after a completed one, that upload with all its chunks received, so
-- that a client whose last acknowledgement got lost sees there is nothing left to send.
module:hook("iq-get/bare/" .. ns .. ":backup-status", function(event)
	if not own_account(event) then return refuse(event, "auth", "forbidden", "Backups are the account's own"); end
	local username = event.origin.username;
	local upload = upload_store:get(username);
	local version, received, total;
	if upload then
		version, received, total = upload.version, upload.received, upload.total;
	else
		local stored = stored_backup(username);
		version, received, total = stored.version, stored.total, stored.total;
	end
	event.origin.send(st.reply(event.stanza):tag("backup-status", {
		xmlns = ns;
		version = ("%d"):format(version);
		received = ("%d"):format(received);
		total = ("%d"):format(total);
	}));
	return true;
end);

-- A deleted account takes its chunks along (its upload's and its backup's); the other stores are keyed by the account's name
-- and go with Prosody's own clean-up.
module:hook_global("user-deleted", function(event)
	if event.host ~= host then return; end
	drop_upload(event.username);
	drop_replaced(event.username, stored_backup(event.username));
end);
