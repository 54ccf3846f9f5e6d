-- Velmora's shared MAC address pool and provisioning record, in PostgreSQL.
--
-- Every station creates these tables when they are missing (this very file
-- is built into the program), and "velmora --pool-init NAME FIRST LAST"
-- creates a pool. An administrator may also run it by hand:
--     psql "host=db.example dbname=velmora" -f provisioning/pool.sql
--
-- Addresses are stored as 48-bit numbers, first octet most significant:
-- 00:11:22:33:44:55 is 0x001122334455 = 73588229205.
--
-- A station takes an address with one statement,
--     UPDATE velmora_mac_pool SET next = next + 1
--      WHERE name = $1 AND next <= last RETURNING next - 1
-- so no two stations ever get the same one. It gives an address back (the
-- board refused it) only while nobody has taken one since:
--     UPDATE velmora_mac_pool SET next = next - 1
--      WHERE name = $1 AND next = $2 + 1
-- otherwise the address simply stays unused.
--
-- Useful by hand:
--   how much is left:
--     SELECT name, last - next + 1 AS remaining FROM velmora_mac_pool;
--   which board got an address:
--     SELECT * FROM velmora_record WHERE mac_address = '00:11:22:33:44:55';
--   a bigger range for a pool that is running out (only upward, and only
--   where no other pool's range is; the exclusion constraint refuses an
--   overlap):
--     UPDATE velmora_mac_pool SET last = last + 4096 WHERE name = 'line-1';
--   stations that may only draw addresses and write records (run as the
--   tables' owner; replace "station" with the stations' role):
--     GRANT SELECT, UPDATE ON velmora_mac_pool TO station;
--     GRANT INSERT, SELECT (id) ON velmora_record TO station;
--   (SELECT on id because a row sent again is recognised by its id.)
--   Never lower "next" by hand: addresses below it may be on boards.

BEGIN;

-- Stations that start at the same moment create the tables one after the
-- other (CREATE TABLE IF NOT EXISTS alone can collide); the lock ends with
-- the transaction. 1447382093 is "VELM" in ASCII.
SELECT pg_advisory_xact_lock(1447382093);

CREATE TABLE IF NOT EXISTS velmora_mac_pool (
    name text PRIMARY KEY CHECK (name <> ''),
    first bigint NOT NULL,  -- the pool's first address
    next bigint NOT NULL,   -- the address the next take hands out
    last bigint NOT NULL,   -- the pool's last address; next = last + 1 when all are taken
    CHECK (0 <= first AND first <= last AND last <= 281474976710655),
    CHECK (first <= next AND next <= last + 1),
    -- No address belongs to two pools.
    EXCLUDE USING gist (int8range(first, last, '[]') WITH &&)
);

-- One row per sequence that reached a board.
CREATE TABLE IF NOT EXISTS velmora_record (
    id uuid PRIMARY KEY,      -- made by the station, so a resent row is stored once
    pool text,                -- the pool the station draws from; NULL when none is named
    time timestamptz NOT NULL,
    host text NOT NULL,
    port text NOT NULL,
    device text NOT NULL,
    board_type text NOT NULL,
    model text NOT NULL,
    action text NOT NULL,
    image_file text NOT NULL,
    image_size bigint,        -- NULL when not known
    image_sha256 text NOT NULL,
    mac_address text NOT NULL,
    ok boolean NOT NULL,
    reason text NOT NULL
);
CREATE INDEX IF NOT EXISTS velmora_record_time ON velmora_record (time);
CREATE INDEX IF NOT EXISTS velmora_record_mac_address ON velmora_record (mac_address) WHERE mac_address <> '';

COMMIT;
