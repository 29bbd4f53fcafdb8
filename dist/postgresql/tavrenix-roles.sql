-- The roles of the journal archive on a PostgreSQL server, for the database that holds it.
-- Run as a superuser, connected to that database:
--     psql -v ON_ERROR_STOP=1 -d tavrenix -f tavrenix-roles.sql
-- Running it again changes nothing.
--
--   tavrenix_owner     owns the schema tavrenix and everything in it; the tool's migrations
--                      run as this role.
--   tavrenix_engineer  adds images to the archive and reads it: INSERT and SELECT on the
--                      tables, USAGE on their sequences; never DELETE, UPDATE, TRUNCATE,
--                      ALTER or DROP, so what was archived stays as it was. The three changes
--                      an add makes to rows already kept (a known event taking the name of
--                      an earlier read, the configuration versions renumbered after one, a
--                      device's count of events) run through the schema's functions, which
--                      the owner's migrations make and which run with the owner's rights,
--                      each doing that one change only.
--
-- Both roles log in but have no password here, so that none is kept in a file or in a shell's
-- history. Set one as a superuser in psql, which asks for it and sends only its hash:
--     \password tavrenix_engineer
-- and keep it on each engineer's machine in ~/.pgpass (mode 0600), one line per server:
--     archive.example.org:5432:tavrenix:tavrenix_engineer:the-password
-- or name the server in ~/.pg_service.conf and connect with service=NAME.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tavrenix_owner') THEN
        CREATE ROLE tavrenix_owner LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tavrenix_engineer') THEN
        CREATE ROLE tavrenix_engineer LOGIN;
    END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS tavrenix AUTHORIZATION tavrenix_owner;

-- Servers before 15 let every role create tables in public: the archive's roles keep to
-- their own schema.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;

GRANT USAGE ON SCHEMA tavrenix TO tavrenix_engineer;
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA tavrenix TO tavrenix_engineer;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA tavrenix TO tavrenix_engineer;

-- Tables and sequences the owner's migrations make later get the same grants.
ALTER DEFAULT PRIVILEGES FOR ROLE tavrenix_owner IN SCHEMA tavrenix
    GRANT SELECT, INSERT ON TABLES TO tavrenix_engineer;
ALTER DEFAULT PRIVILEGES FOR ROLE tavrenix_owner IN SCHEMA tavrenix
    GRANT USAGE ON SEQUENCES TO tavrenix_engineer;
