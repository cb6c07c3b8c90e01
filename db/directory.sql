-- Directory database ("nyx_mob"): where each company's data lives.
--
-- The role nyx (the client's database account) is created by whoever sets the
-- server up, before this script runs; the script only grants to it. It runs
-- as the database owner or as a superuser, in a fresh database, in one go
-- (no psql meta-commands, so it can also be sent as one libpq statement batch).

CREATE TABLE m_firma (
    nume_firma   varchar(200) NOT NULL, -- company name, matched exactly at login
    ip           text,                  -- host of the company's PostgreSQL server
    port         integer,               -- its port
    db_name      text,                  -- the company database on that server
    activ        boolean,               -- kept for the ERP; the login does not read it
    m_site       boolean NOT NULL DEFAULT false,
    pw_hash_type varchar(23)            -- "HashSHA2": emitent.operator_parola holds SHA-256 hex
);

-- Several rows may carry the same name; the login takes the first one returned.
CREATE INDEX m_firma_nume_firma ON m_firma (nume_firma);

GRANT SELECT ON m_firma TO nyx;
