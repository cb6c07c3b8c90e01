-- Electricity invoices imported from the client: the tables, the import function
-- o_import_factCI_EL_Vorn and what keeps the ledger whole.
--
-- Runs as a superuser after company.sql on a new company database, and on its own
-- to bring an existing company database up to date (psql -f db/invoices.sql): every
-- statement is idempotent and the whole script is one transaction. It never deletes
-- a record. Where the invoices already recorded would collide under the invoice
-- identity below, it stops, lists them and changes nothing.

BEGIN;
SET LOCAL client_min_messages = warning; -- no notices for what is already there

-- The owner of the import function: no login, no rights of its own beyond what
-- the function needs (granted below). Roles belong to the whole server, so a
-- second company database on the same server finds it already there.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = 'nyx_import') THEN
        CREATE ROLE nyx_import NOLOGIN NOINHERIT;
    END IF;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
    NULL; -- created meanwhile by the same script in another database
END
$$;

-- ---------------------------------------------------------------------------
-- The invoice's identity: client code, series and number.
--
-- Text pasted from a PDF, a web page or an e-mail carries invisible characters, so a
-- value is compared in a canonical form:
--   1. every format character removed (general category Cf, the variation selectors,
--      U+034F, U+115F, U+1160, U+2800, U+3164, U+FFA0);
--   2. Unicode NFKC (full-width digits become digits, U+00A0 a blank ...);
--   3. format characters removed again (NFKC makes U+1160 of U+3164 and U+FFA0);
--   4. every run of white space (Unicode White_Space) made one blank, the ends trimmed.
-- The series is then compared upper-cased. Leading zeros and letters of other scripts
-- stay significant. A value that still holds a control character is refused by the
-- import function. The client computes the same form (src/invoice/identity.cpp); one
-- table of cases (tests/data/value_rules.json) is run against both.
CREATE OR REPLACE FUNCTION factura_ci_el_fara_format(valoare text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
RETURN pg_catalog.regexp_replace(valoare,
    E'[\u00ad\u034f\u0600-\u0605\u061c\u06dd\u070f\u0890\u0891\u08e2\u115f\u1160'
    '\u180b-\u180f\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\u2800\u3164'
    '\ufe00-\ufe0f\ufeff\uffa0\ufff9-\ufffb\U000110bd\U000110cd\U00013430-\U0001343f'
    '\U0001bca0-\U0001bca3\U0001d173-\U0001d17a\U000e0001\U000e0020-\U000e007f'
    '\U000e0100-\U000e01ef]', '', 'g');

-- Printable ASCII words with single blanks between them are their own canonical form
-- (most values): that is tested first. Not declared STRICT (NULL gives NULL all the
-- same), so that the planner can inline it.
CREATE OR REPLACE FUNCTION factura_ci_el_cheie(valoare text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN CASE WHEN valoare ~ '^[!-~]+(?: [!-~]+)*$' THEN valoare
    ELSE pg_catalog.btrim(pg_catalog.regexp_replace(
        factura_ci_el_fara_format(pg_catalog.normalize(factura_ci_el_fara_format(valoare), 'NFKC')),
        E'[\t\n\u000b\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+',
        ' ', 'g'), ' ') END;

-- A value quoted in a message: at most 60 characters, then "…".
CREATE OR REPLACE FUNCTION factura_ci_el_citat(valoare text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN CASE WHEN pg_catalog.length(valoare) > 60
            THEN pg_catalog.left(valoare, 60) || '…' ELSE valoare END;

-- The readings of a date as regional settings write a short date: day first with
-- dots, slashes or dashes (27.11.2025, 27/11/2025, 27-11-2025), month first with
-- slashes (11/27/2025), ISO (2025-11-27), and the form of a system without regional
-- settings (27 Nov 2025, English month abbreviations in any letter case); day and
-- month with one or two digits, the
-- year with four, or with two (00-49 are 2000-2049, 50-99 are 1950-1999, as Windows
-- reads them); years 1900-9999; blanks around ignored. Only days the calendar has
-- count. The result holds each distinct date the text can mean: none when it is no
-- date, two for 05/11/2025.
CREATE OR REPLACE FUNCTION factura_ci_el_zile(valoare text) RETURNS date[]
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $fn$
DECLARE
    t constant text := pg_catalog.btrim(valoare, ' ');
    m text[];
    an integer[] := '{}';
    luna integer[] := '{}';
    zi integer[] := '{}';
    zile date[] := '{}';
    y integer;
    z date;
BEGIN
    m := pg_catalog.regexp_match(t, '^([0-9]{4})-([0-9]{2})-([0-9]{2})$');
    IF m IS NOT NULL THEN
        an := an || m[1]::integer; luna := luna || m[2]::integer; zi := zi || m[3]::integer;
    END IF;
    m := pg_catalog.regexp_match(t, '^([0-9]{1,2})([./-])([0-9]{1,2})\2([0-9]{4}|[0-9]{2})$');
    IF m IS NOT NULL THEN
        y := m[4]::integer;
        IF length(m[4]) = 2 THEN -- 00-49 are 2000-2049, 50-99 are 1950-1999
            y := CASE WHEN y < 50 THEN 2000 + y ELSE 1900 + y END;
        END IF;
        an := an || y; luna := luna || m[3]::integer; zi := zi || m[1]::integer;
        IF m[2] = '/' THEN
            an := an || y; luna := luna || m[1]::integer; zi := zi || m[3]::integer;
        END IF;
    END IF;
    m := pg_catalog.regexp_match(t, '^([0-9]{1,2}) ([A-Za-z]{3}) ([0-9]{4})$');
    IF m IS NOT NULL THEN
        an := an || m[3]::integer;
        luna := luna || coalesce(pg_catalog.array_position(
            '{jan,feb,mar,apr,may,jun,jul,aug,sep,oct,nov,dec}'::text[], pg_catalog.lower(m[2])), 0);
        zi := zi || m[1]::integer;
    END IF;
    FOR i IN 1 .. coalesce(pg_catalog.array_length(an, 1), 0) LOOP
        CONTINUE WHEN an[i] NOT BETWEEN 1900 AND 9999 OR luna[i] NOT BETWEEN 1 AND 12
            OR zi[i] < 1 OR zi[i] > CASE
                WHEN luna[i] = 2 THEN
                    CASE WHEN (an[i] % 4 = 0 AND an[i] % 100 <> 0) OR an[i] % 400 = 0 THEN 29 ELSE 28 END
                WHEN luna[i] IN (4, 6, 9, 11) THEN 30
                ELSE 31 END;
        z := pg_catalog.make_date(an[i], luna[i], zi[i]);
        IF NOT z = ANY (zile) THEN -- at most two readings: kept in order
            zile := CASE WHEN zile = '{}' OR z > zile[1] THEN zile || z ELSE z || zile END;
        END IF;
    END LOOP;
    RETURN zile;
END;
$fn$;

REVOKE ALL ON FUNCTION factura_ci_el_fara_format(text), factura_ci_el_cheie(text),
    factura_ci_el_citat(text), factura_ci_el_zile(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION factura_ci_el_fara_format(text), factura_ci_el_cheie(text),
    factura_ci_el_citat(text), factura_ci_el_zile(text) TO nyx_import;

-- ---------------------------------------------------------------------------
-- One row per imported invoice: the header members of the JSON document, the whole
-- document, and who imported it when. Texts are kept as the client sent them (dates
-- in the importing user's regional short date format, beside them the date itself
-- where the text has one reading), except the identity (cui_client, serie_fact,
-- nr_fact), kept in its canonical form.
CREATE TABLE IF NOT EXISTS factura_ci_el (
    id                                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    emitent                           varchar(100) NOT NULL,
    cui_vorn                          text NOT NULL,
    cont_iban_vorn                    text NOT NULL,
    banca_vorn                        text NOT NULL,
    cui_client                        text NOT NULL,
    client                            text NOT NULL,
    cod_client                        text NOT NULL,
    pod                               text NOT NULL,
    cont_iban_client                  text NOT NULL,
    banca_client                      text NOT NULL,
    nr_contract_perioada_valabilitate text NOT NULL,
    data_emitere                      text NOT NULL,
    data_scadenta                     text NOT NULL,
    serie_fact                        text NOT NULL,
    nr_fact                           text NOT NULL,
    perioada_fact                     text NOT NULL,
    document                          jsonb NOT NULL,
    importat_de                       text NOT NULL DEFAULT session_user,
    importat_la                       timestamptz NOT NULL DEFAULT now(),
    data_emitere_zi                   date,
    data_scadenta_zi                  date
);
-- Databases made before the date columns and the trigger-kept references.
ALTER TABLE factura_ci_el
    ADD COLUMN IF NOT EXISTS data_emitere_zi date,
    ADD COLUMN IF NOT EXISTS data_scadenta_zi date,
    DROP CONSTRAINT IF EXISTS factura_ci_el_emitent_fkey;

-- An amount of an invoice line: 0, or an absolute value from 0.000001 to below 10^14.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_type t
                   JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace
                   WHERE t.typname = 'factura_ci_el_suma' AND n.nspname = 'public') THEN
        CREATE DOMAIN public.factura_ci_el_suma AS numeric
            CHECK (VALUE = 0 OR (abs(VALUE) >= 0.000001 AND abs(VALUE) < 1e14));
    END IF;
END
$$;

-- The invoice's lines, in document order (nr_linie counts from 1). Amounts are
-- NULL where the document left them empty.
CREATE TABLE IF NOT EXISTS factura_ci_el_poz (
    factura_id   bigint NOT NULL,
    nr_linie     integer NOT NULL,
    nr_crt       text NOT NULL,
    articol      text NOT NULL,
    um           text NOT NULL,
    cantitate    factura_ci_el_suma,
    pret_unitar  factura_ci_el_suma,
    val_fara_tva factura_ci_el_suma,
    val_tva      factura_ci_el_suma,
    PRIMARY KEY (factura_id, nr_linie)
);
ALTER TABLE factura_ci_el_poz DROP CONSTRAINT IF EXISTS factura_ci_el_poz_factura_id_fkey;

GRANT SELECT ON emitent TO nyx_import;
GRANT SELECT, INSERT ON factura_ci_el, factura_ci_el_poz TO nyx_import;

-- ---------------------------------------------------------------------------
-- References, kept by triggers rather than foreign keys. A foreign key takes a shared
-- lock on the referenced row for every row inserted: on the user's row for each
-- invoice (concurrent imports by one user then share it through a MultiXact each) and
-- on the invoice's row for each of its lines. Instead:
--   * an invoice's user: the import function checks the user exists while it holds
--     factura_ci_el in ROW EXCLUSIVE mode; renaming or deleting a user takes
--     factura_ci_el in SHARE ROW EXCLUSIVE mode, which waits for the imports in
--     flight and holds new ones back, then renames the user's invoices with it, or
--     refuses to delete a user who has invoices; emptying emitent is refused while
--     there are invoices;
--   * a line's invoice: the import function writes an invoice's lines right after the
--     invoice, in the same transaction; a line anybody else adds or moves is checked
--     as a foreign key would check it (the invoice locked FOR KEY SHARE); deleting an
--     invoice deletes its lines; emptying factura_ci_el empties factura_ci_el_poz.
-- The functions run as the owner of these tables, whoever changes emitent.

CREATE OR REPLACE FUNCTION factura_ci_el_emitent_schimbat() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp
AS $fn$
BEGIN
    LOCK TABLE public.factura_ci_el IN SHARE ROW EXCLUSIVE MODE;
    IF TG_OP = 'UPDATE' THEN
        UPDATE public.factura_ci_el SET emitent = NEW.emitent WHERE emitent = OLD.emitent;
    ELSIF TG_OP = 'DELETE' THEN
        IF EXISTS (SELECT 1 FROM public.factura_ci_el WHERE emitent = OLD.emitent) THEN
            RAISE EXCEPTION USING ERRCODE = 'foreign_key_violation',
                MESSAGE = format('User-ul %s are facturi importate si nu poate fi sters',
                                 factura_ci_el_citat(OLD.emitent));
        END IF;
    ELSIF EXISTS (SELECT 1 FROM public.factura_ci_el) THEN -- TRUNCATE
        RAISE EXCEPTION USING ERRCODE = 'foreign_key_violation',
            MESSAGE = 'Tabela emitent nu poate fi golita: exista facturi importate';
    END IF;
    RETURN NULL;
END;
$fn$;

CREATE OR REPLACE FUNCTION factura_ci_el_poz_verificata() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp
AS $fn$
BEGIN
    PERFORM 1 FROM public.factura_ci_el f WHERE f.id = NEW.factura_id FOR KEY SHARE OF f;
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'foreign_key_violation',
            MESSAGE = format('Factura cu id %s nu exista', NEW.factura_id);
    END IF;
    RETURN NULL;
END;
$fn$;

CREATE OR REPLACE FUNCTION factura_ci_el_stearsa() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp
AS $fn$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        TRUNCATE public.factura_ci_el_poz;
    ELSE
        DELETE FROM public.factura_ci_el_poz p USING facturi_sterse s WHERE p.factura_id = s.id;
    END IF;
    RETURN NULL;
END;
$fn$;

REVOKE ALL ON FUNCTION factura_ci_el_emitent_schimbat(), factura_ci_el_poz_verificata(),
    factura_ci_el_stearsa() FROM PUBLIC;

CREATE OR REPLACE TRIGGER factura_ci_el_emitent_redenumit
    AFTER UPDATE OF emitent ON emitent FOR EACH ROW
    WHEN (OLD.emitent IS DISTINCT FROM NEW.emitent)
    EXECUTE FUNCTION factura_ci_el_emitent_schimbat();
CREATE OR REPLACE TRIGGER factura_ci_el_emitent_sters
    AFTER DELETE ON emitent FOR EACH ROW EXECUTE FUNCTION factura_ci_el_emitent_schimbat();
CREATE OR REPLACE TRIGGER factura_ci_el_emitent_golit
    BEFORE TRUNCATE ON emitent FOR EACH STATEMENT EXECUTE FUNCTION factura_ci_el_emitent_schimbat();
DROP TRIGGER IF EXISTS factura_ci_el_poz_adaugata ON factura_ci_el_poz;
DROP TRIGGER IF EXISTS factura_ci_el_poz_schimbata ON factura_ci_el_poz;
-- The import function inserts an invoice's lines right after the invoice, in the same
-- transaction, so it needs no check; anybody else's lines are checked row by row.
CREATE OR REPLACE TRIGGER factura_ci_el_poz_factura
    AFTER INSERT OR UPDATE OF factura_id ON factura_ci_el_poz FOR EACH ROW
    WHEN (current_user <> 'nyx_import')
    EXECUTE FUNCTION factura_ci_el_poz_verificata();
CREATE OR REPLACE TRIGGER factura_ci_el_sters
    AFTER DELETE ON factura_ci_el REFERENCING OLD TABLE AS facturi_sterse
    FOR EACH STATEMENT EXECUTE FUNCTION factura_ci_el_stearsa();
CREATE OR REPLACE TRIGGER factura_ci_el_golit
    AFTER TRUNCATE ON factura_ci_el FOR EACH STATEMENT EXECUTE FUNCTION factura_ci_el_stearsa();

-- ---------------------------------------------------------------------------
-- An invoice is recorded once: the same series and number for the same client, in
-- the canonical form above, is the same invoice. The index, not a lookup, decides, so
-- concurrent imports of one invoice cannot both succeed. The index's comment names
-- the form it was built with; a database built with an earlier form is checked for
-- invoices that the new form makes one (listed, and nothing changed), then reindexed.
DO $$
DECLARE
    c_forma constant text := 'cheie: NFKC, fara caractere de format, spatii comprimate';
    v_lista text;
    v_grupuri bigint;
BEGIN
    IF obj_description(to_regclass('public.factura_ci_el_unica'), 'pg_class') = c_forma THEN
        RETURN;
    END IF;
    SELECT count(*),
           string_agg(format('(%s)', g.facturi), '; ' ORDER BY g.primul)
    INTO v_grupuri, v_lista
    FROM (
        SELECT min(f.id) AS primul,
               string_agg(format('id %s, client %s, seria %s, numarul %s', f.id,
                                 quote_literal(f.cui_client), quote_literal(f.serie_fact),
                                 quote_literal(f.nr_fact)), ', ' ORDER BY f.id) AS facturi
        FROM public.factura_ci_el f
        GROUP BY factura_ci_el_cheie(f.cui_client), upper(factura_ci_el_cheie(f.serie_fact)),
                 factura_ci_el_cheie(f.nr_fact)
        HAVING count(*) > 1
    ) AS g;
    IF v_grupuri > 0 THEN
        RAISE EXCEPTION USING ERRCODE = 'unique_violation',
            MESSAGE = format('Facturi deja inregistrate care sunt aceeasi factura dupa noua regula '
                             'de identitate (%s grupuri, fiecare intre paranteze); nu s-a schimbat '
                             'nimic. Rezolvati-le si rulati din nou: %s',
                             v_grupuri, v_lista);
    END IF;
    DROP INDEX IF EXISTS public.factura_ci_el_unica;
    CREATE UNIQUE INDEX factura_ci_el_unica
        ON public.factura_ci_el (factura_ci_el_cheie(cui_client),
                                 upper(factura_ci_el_cheie(serie_fact)),
                                 factura_ci_el_cheie(nr_fact));
    EXECUTE format('COMMENT ON INDEX public.factura_ci_el_unica IS %L', c_forma);
END
$$;

-- The dates of invoices recorded before the date columns existed.
UPDATE factura_ci_el f
SET data_emitere_zi = z.emitere, data_scadenta_zi = z.scadenta
FROM (SELECT id,
             CASE WHEN cardinality(factura_ci_el_zile(data_emitere)) = 1
                  THEN (factura_ci_el_zile(data_emitere))[1] END AS emitere,
             CASE WHEN cardinality(factura_ci_el_zile(data_scadenta)) = 1
                  THEN (factura_ci_el_zile(data_scadenta))[1] END AS scadenta
      FROM factura_ci_el) AS z
WHERE z.id = f.id
  AND (f.data_emitere_zi IS DISTINCT FROM z.emitere OR f.data_scadenta_zi IS DISTINCT FROM z.scadenta);

-- ---------------------------------------------------------------------------
-- o_import_factCI_EL_Vorn(pemitent, pjson): records one invoice and returns its id.
--
-- pemitent is the user (emitent.emitent) who imports it; pjson the invoice as a JSON
-- object with exactly the string members cuiVorn, contIbanVorn, bancaVorn, cuiClient,
-- client, codClient, pod, contIbanClient, bancaClient, nrContractPerioadaValabilitate,
-- dataEmitere, dataScadenta, serieFact, nrFact, perioadaFact and the array poz of line
-- objects with exactly the string members nrCrt, articol, um, cantitate, pretUnitar,
-- valFaraTva, valTva. Any other member is refused, naming it.
--
-- dataEmitere and dataScadenta must each be a date in one of the forms of
-- factura_ci_el_zile; the text is stored as sent, and the date beside it when the
-- text has one reading.
--
-- The amounts (cantitate, pretUnitar, valFaraTva, valTva) are written in the
-- importing user's regional form: an optional sign, digits with "," or "." as
-- the decimal separator, no thousands separators, optionally an exponent
-- (1E-05). Blanks around them are ignored; an empty amount is stored as NULL
-- (text-only lines such as notes carry none).
--
-- No member holds a control character other than tab, line feed and carriage
-- return; the identity members none at all once canonical (factura_ci_el_cheie).
--
-- Bounds, each refused with its own message:
--   the document                      56 MiB (58720256 bytes), before it is parsed
--   lines (poz)                       10000, counted before a document of over
--                                     1 MiB is turned into jsonb
--   cuiClient, serieFact, nrFact      100 characters each (the invoice's identity)
--   every other header member         1000 characters
--   articol                           1000 characters
--   nrCrt, um and the amounts         100 characters
--   amounts                           0, or an absolute value from 0.000001 to
--                                     below 10^14 (the columns' factura_ci_el_suma)
-- The largest document these bounds allow is 52,973,459 bytes (every character of
-- 4 bytes, the largest a character takes in the document's UTF-8 or a JSON escape);
-- the document bound leaves 10% above it. A value quoted in a message is cut to 60
-- characters and "…".
--
-- Refusals raise an error whose message is shown to the user as it is; the
-- whole call then leaves nothing behind. The header is checked member by member;
-- the lines are checked and converted in one pass as they are inserted, and when
-- that pass meets a fault, a second look names the first fault in reading order.
-- A second import of an invoice whose import another session has not finished
-- waits at most 15 seconds for it (lock_timeout).
--
-- It runs as its owner nyx_import (SECURITY DEFINER) with a fixed search_path,
-- so the caller's settings and objects play no part in it.
CREATE OR REPLACE FUNCTION o_import_factCI_EL_Vorn(pemitent text, pjson text)
RETURNS bigint
LANGUAGE plpgsql
VOLATILE
SECURITY DEFINER
SET search_path = pg_catalog, public, pg_temp
SET lock_timeout = '15s'
AS $fn$
DECLARE
    c_antet constant text[] := ARRAY[
        'cuiVorn', 'contIbanVorn', 'bancaVorn', 'cuiClient', 'client', 'codClient', 'pod',
        'contIbanClient', 'bancaClient', 'nrContractPerioadaValabilitate', 'dataEmitere',
        'dataScadenta', 'serieFact', 'nrFact', 'perioadaFact'];
    c_cheie constant text[] := ARRAY['cuiClient', 'serieFact', 'nrFact'];
    c_date constant text[] := ARRAY['dataEmitere', 'dataScadenta'];
    c_linie constant text[] := ARRAY[
        'nrCrt', 'articol', 'um', 'cantitate', 'pretUnitar', 'valFaraTva', 'valTva'];
    c_max_linie constant integer[] := ARRAY[100, 1000, 100, 100, 100, 100, 100];
    c_numar constant text :=
        '^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][+-]?[0-9]{1,3})?$';
    -- Control characters a member may not hold (tab, line feed and carriage return may).
    c_control constant text := E'[\u0001-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]';
    c_control_cheie constant text := E'[\u0001-\u001f\u007f-\u009f]';
    c_max_octeti constant bigint := 58720256;
    c_max_linii constant integer := 10000;
    c_max_cheie constant integer := 100;
    c_max_camp constant integer := 1000;
    v_json json;
    v_doc jsonb;
    v_val text[];
    v_text text;
    v_zile date[];
    v_zi date[] := ARRAY[NULL, NULL]::date[];
    v_linie jsonb;
    v_tipuri jsonb;
    v_nr bigint;
    v_linii integer;
    v_camp text;
    v_defect text;
    v_max integer;
    v_id bigint;
    v_constraint text;
    v_sqlstate text;
    v_mesaj text;
BEGIN
    -- Renaming or deleting a user waits for this import, and this import for them.
    LOCK TABLE public.factura_ci_el IN ROW EXCLUSIVE MODE;
    IF pemitent IS NULL
       OR NOT EXISTS (SELECT 1 FROM public.emitent e WHERE e.emitent = pemitent) THEN
        RAISE EXCEPTION USING ERRCODE = 'undefined_object',
            MESSAGE = format('User-ul %s nu exista', factura_ci_el_citat(coalesce(pemitent, '')));
    END IF;

    IF octet_length(pjson) > c_max_octeti THEN
        RAISE EXCEPTION USING ERRCODE = 'program_limit_exceeded',
            MESSAGE = 'Documentul factura depaseste limita de 56 MiB';
    END IF;

    -- A large document is scanned as json first (a validating scan that builds nothing),
    -- so that one with too many lines is refused before it is built as jsonb; a small one
    -- is built at once and its lines counted then.
    IF octet_length(pjson) > 1048576 THEN
        BEGIN
            v_json := pjson::json;
            IF json_typeof(v_json) = 'object' AND json_typeof(v_json -> 'poz') = 'array' THEN
                v_linii := json_array_length(v_json -> 'poz');
            END IF;
            v_json := NULL;
        EXCEPTION WHEN data_exception OR program_limit_exceeded THEN
            pjson := NULL;
        END;
    END IF;
    IF v_linii IS NULL OR v_linii <= c_max_linii THEN
        BEGIN
            v_doc := pjson::jsonb;
            IF v_linii IS NULL AND jsonb_typeof(v_doc) = 'object'
               AND jsonb_typeof(v_doc -> 'poz') = 'array' THEN
                v_linii := jsonb_array_length(v_doc -> 'poz');
            END IF;
        EXCEPTION WHEN data_exception OR program_limit_exceeded THEN
            v_doc := NULL;
        END;
    END IF;
    IF v_linii > c_max_linii THEN
        RAISE EXCEPTION USING ERRCODE = 'program_limit_exceeded',
            MESSAGE = format('Documentul factura are %s linii, peste limita de %s',
                             v_linii, c_max_linii);
    END IF;
    IF v_doc IS NULL THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = 'Documentul factura nu este JSON valid';
    END IF;
    IF jsonb_typeof(v_doc) <> 'object' THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = 'Documentul factura nu este un obiect JSON';
    END IF;

    -- The header, member by member: there, text, within its length, no control
    -- character; the identity in its canonical form.
    FOREACH v_camp IN ARRAY c_antet || 'poz'::text LOOP
        IF NOT v_doc ? v_camp THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Documentul factura nu contine campul %s', v_camp);
        END IF;
        CONTINUE WHEN v_camp = 'poz';
        IF jsonb_typeof(v_doc -> v_camp) <> 'string' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s din documentul factura nu este text', v_camp);
        END IF;
        v_text := v_doc ->> v_camp;
        v_max := CASE WHEN v_camp = ANY (c_cheie) THEN c_max_cheie ELSE c_max_camp END;
        IF length(v_text) > v_max THEN
            RAISE EXCEPTION USING ERRCODE = 'string_data_right_truncation',
                MESSAGE = format('Campul %s din documentul factura are %s caractere, peste limita de %s',
                                 v_camp, length(v_text), v_max);
        END IF;
        IF v_camp = ANY (c_cheie) THEN
            v_text := factura_ci_el_cheie(v_text);
            v_defect := substring(v_text FROM c_control_cheie);
        ELSE
            v_defect := substring(v_text FROM c_control);
        END IF;
        IF v_defect IS NOT NULL THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s din documentul factura contine un caracter de control (U+%s)',
                                 v_camp, upper(lpad(to_hex(ascii(v_defect)), 4, '0')));
        END IF;
        v_val := v_val || v_text;
    END LOOP;
    -- Nothing but those members.
    IF v_doc - (c_antet || 'poz'::text) <> '{}'::jsonb THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = format('Documentul factura contine campul necunoscut %s', factura_ci_el_citat(
                (SELECT k FROM jsonb_object_keys(v_doc - (c_antet || 'poz'::text)) AS k LIMIT 1)));
    END IF;
    IF jsonb_typeof(v_doc -> 'poz') <> 'array' THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = 'Campul poz din documentul factura nu este o lista';
    END IF;

    -- The invoice's identity must be there: a blank number or client would make
    -- unrelated invoices collide as duplicates.
    FOREACH v_camp IN ARRAY ARRAY['cuiClient', 'nrFact'] LOOP
        IF v_val[array_position(c_antet, v_camp)] = '' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s din documentul factura este gol', v_camp);
        END IF;
    END LOOP;
    -- The dates: days of the calendar; the date itself kept where the text has one reading.
    FOR i IN 1 .. 2 LOOP
        v_text := v_val[array_position(c_antet, c_date[i])];
        v_zile := factura_ci_el_zile(v_text);
        IF cardinality(v_zile) = 0 THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_datetime_format',
                MESSAGE = format('Campul %s din documentul factura nu este o data calendaristica '
                                 '(zz.ll.aaaa, zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): "%s"',
                                 c_date[i], factura_ci_el_citat(v_text));
        END IF;
        IF cardinality(v_zile) = 1 THEN
            v_zi[i] := v_zile[1];
        END IF;
    END LOOP;
    -- A header without lines is a workbook whose lines did not start where they
    -- should; recording it would block the corrected invoice as a duplicate.
    IF v_linii = 0 THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = format('Factura %s %s nu contine nicio linie',
                             factura_ci_el_citat(v_val[13]), factura_ci_el_citat(v_val[14]));
    END IF;

    BEGIN
        INSERT INTO public.factura_ci_el (
            emitent, cui_vorn, cont_iban_vorn, banca_vorn, cui_client, client, cod_client, pod,
            cont_iban_client, banca_client, nr_contract_perioada_valabilitate, data_emitere,
            data_scadenta, serie_fact, nr_fact, perioada_fact, document,
            data_emitere_zi, data_scadenta_zi)
        VALUES (
            pemitent, v_val[1], v_val[2], v_val[3], v_val[4], v_val[5], v_val[6], v_val[7],
            v_val[8], v_val[9], v_val[10], v_val[11], v_val[12], v_val[13], v_val[14],
            v_val[15], v_doc, v_zi[1], v_zi[2])
        RETURNING factura_ci_el.id INTO v_id;

        -- The lines in one pass: each member checked and each amount converted once, as
        -- they are inserted. A value that cannot be taken becomes NULL in a column that
        -- takes none, or an impossible amount; the handler below then names the fault.
        -- Amounts of digits, separators, signs and blanks only are left to the numeric
        -- conversion itself; the others (exponents, anything else) go through c_numar.
        -- Every line an object whose members, seven in all, are texts: with the seven
        -- named ones all there (checked below), none other.
        v_tipuri := jsonb_path_query_array(v_doc, 'strict $.poz[*].*.type()', silent => true);
        IF jsonb_array_length(v_tipuri) <> 7 * v_linii
           OR v_tipuri ?| '{number,boolean,null,object,array}'::text[] THEN
            RAISE EXCEPTION USING ERRCODE = 'data_exception', MESSAGE = 'linie';
        END IF;
        INSERT INTO public.factura_ci_el_poz (
            factura_id, nr_linie, nr_crt, articol, um,
            cantitate, pret_unitar, val_fara_tva, val_tva)
        SELECT v_id, l.nr::integer,
               CASE WHEN c.bun THEN x.nr_crt END, CASE WHEN c.bun THEN l.articol END,
               CASE WHEN c.bun THEN l.um END,
               nullif(CASE WHEN c.bun AND (c.simplu OR btrim(l.cantitate) ~ c_numar OR btrim(l.cantitate) = '')
                           THEN replace(btrim(l.cantitate), ',', '.') ELSE 'x' END, '')::numeric,
               nullif(CASE WHEN c.bun AND (c.simplu OR btrim(x.pret_unitar) ~ c_numar OR btrim(x.pret_unitar) = '')
                           THEN replace(btrim(x.pret_unitar), ',', '.') ELSE 'x' END, '')::numeric,
               nullif(CASE WHEN c.bun AND (c.simplu OR btrim(x.val_fara_tva) ~ c_numar OR btrim(x.val_fara_tva) = '')
                           THEN replace(btrim(x.val_fara_tva), ',', '.') ELSE 'x' END, '')::numeric,
               nullif(CASE WHEN c.bun AND (c.simplu OR btrim(x.val_tva) ~ c_numar OR btrim(x.val_tva) = '')
                           THEN replace(btrim(x.val_tva), ',', '.') ELSE 'x' END, '')::numeric
        FROM ROWS FROM (jsonb_to_recordset(v_doc -> 'poz') AS (
                 "nrCrt" text, articol text, um text, cantitate text, "pretUnitar" text,
                 "valFaraTva" text, "valTva" text)) WITH ORDINALITY
             AS l("nrCrt", articol, um, cantitate, "pretUnitar", "valFaraTva", "valTva", nr)
        CROSS JOIN LATERAL (
            SELECT length(l."nrCrt") <= c_max_linie[1] AND length(l.articol) <= c_max_linie[2]
                   AND length(l.um) <= c_max_linie[3]
                   AND length(l.cantitate) <= c_max_linie[4] AND length(l."pretUnitar") <= c_max_linie[5]
                   AND length(l."valFaraTva") <= c_max_linie[6] AND length(l."valTva") <= c_max_linie[7]
                   AND (l."nrCrt" || l.articol || l.um) !~ c_control AS bun,
                   (l.cantitate || l."pretUnitar" || l."valFaraTva" || l."valTva") !~ '[^0-9.,+ -]'
                   AS simplu
            OFFSET 0 -- once per line, not once per use
        ) AS c
        CROSS JOIN LATERAL (
            SELECT l."nrCrt" AS nr_crt, l."pretUnitar" AS pret_unitar,
                   l."valFaraTva" AS val_fara_tva, l."valTva" AS val_tva
        ) AS x;
    EXCEPTION
        WHEN unique_violation THEN
            GET STACKED DIAGNOSTICS v_constraint = CONSTRAINT_NAME;
            IF v_constraint IS DISTINCT FROM 'factura_ci_el_unica' THEN
                RAISE;
            END IF;
            RAISE EXCEPTION USING ERRCODE = 'unique_violation',
                MESSAGE = format('Factura %s %s pentru clientul %s a fost deja importata',
                                 factura_ci_el_citat(v_val[13]), factura_ci_el_citat(v_val[14]),
                                 factura_ci_el_citat(v_val[4]));
        WHEN lock_not_available THEN
            RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
                MESSAGE = format('Factura %s %s pentru clientul %s este in curs de import in alta sesiune '
                                 '(asteptare de peste 15 secunde); nu s-a inregistrat nimic, '
                                 'incercati din nou mai tarziu',
                                 factura_ci_el_citat(v_val[13]), factura_ci_el_citat(v_val[14]),
                                 factura_ci_el_citat(v_val[4]));
        WHEN data_exception OR integrity_constraint_violation THEN
            GET STACKED DIAGNOSTICS v_sqlstate = RETURNED_SQLSTATE, v_mesaj = MESSAGE_TEXT;
    END;
    IF v_sqlstate IS NULL THEN
        RETURN v_id;
    END IF;

    -- The pass met a fault: name the first one in the order a reader meets them, line
    -- by line; within a line the line itself, then each member in order (missing, not
    -- text, too long, a control character), then a member it should not have, then
    -- each amount in order (not a number, out of range).
    SELECT f.nr, f.camp, f.defect, f.linie
    INTO v_nr, v_camp, v_defect, v_linie
    FROM (
        SELECT p.ordinality AS nr, m.camp, m.k, p.value AS linie,
               CASE
                   WHEN jsonb_typeof(p.value) <> 'object' THEN 'obiect'
                   WHEN m.k <= 7 THEN
                       CASE
                           WHEN NOT p.value ? m.camp THEN 'lipsa'
                           WHEN jsonb_typeof(p.value -> m.camp) <> 'string' THEN 'text'
                           WHEN length(p.value ->> m.camp) > c_max_linie[m.k] THEN 'lungime'
                           WHEN p.value ->> m.camp ~ c_control THEN 'control'
                       END
                   WHEN m.k = 8 THEN
                       CASE WHEN p.value - c_linie <> '{}'::jsonb THEN 'necunoscut' END
                   WHEN s.val = '' THEN NULL
                   WHEN s.val !~ c_numar THEN 'numar'
                   WHEN replace(s.val, ',', '.')::numeric <> 0
                        AND (abs(replace(s.val, ',', '.')::numeric) < 0.000001
                             OR abs(replace(s.val, ',', '.')::numeric) >= 1e14) THEN 'interval'
               END AS defect
        FROM jsonb_array_elements(v_doc -> 'poz') WITH ORDINALITY AS p(value, ordinality)
        CROSS JOIN unnest(c_linie || ''::text || c_linie[4:7]) WITH ORDINALITY AS m(camp, k)
        CROSS JOIN LATERAL (SELECT btrim(p.value ->> m.camp) AS val) AS s
    ) AS f
    WHERE f.defect IS NOT NULL
    ORDER BY f.nr, f.k
    LIMIT 1;
    CASE v_defect
        WHEN 'obiect' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Linia %s din documentul factura nu este un obiect JSON', v_nr);
        WHEN 'lipsa' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Linia %s din documentul factura nu contine campul %s',
                                 v_nr, v_camp);
        WHEN 'text' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s de pe linia %s din documentul factura nu este text',
                                 v_camp, v_nr);
        WHEN 'lungime' THEN
            RAISE EXCEPTION USING ERRCODE = 'string_data_right_truncation',
                MESSAGE = format('Campul %s de pe linia %s din documentul factura are %s caractere, peste limita de %s',
                                 v_camp, v_nr, length(v_linie ->> v_camp),
                                 c_max_linie[array_position(c_linie, v_camp)]);
        WHEN 'control' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s de pe linia %s din documentul factura contine un caracter de control (U+%s)',
                                 v_camp, v_nr,
                                 upper(lpad(to_hex(ascii(substring(v_linie ->> v_camp FROM c_control))), 4, '0')));
        WHEN 'necunoscut' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Linia %s din documentul factura contine campul necunoscut %s', v_nr,
                                 factura_ci_el_citat((SELECT k FROM jsonb_object_keys(v_linie - c_linie) AS k LIMIT 1)));
        WHEN 'numar' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_text_representation',
                MESSAGE = format('Pe linia %s a facturii (nr. crt. %s), campul %s nu este un numar: "%s"',
                                 v_nr, factura_ci_el_citat(v_linie ->> 'nrCrt'), v_camp,
                                 factura_ci_el_citat(v_linie ->> v_camp));
        WHEN 'interval' THEN
            RAISE EXCEPTION USING ERRCODE = 'numeric_value_out_of_range',
                MESSAGE = format('Pe linia %s a facturii (nr. crt. %s), campul %s este in afara intervalului permis (0 sau, in valoare absoluta, intre 0,000001 si 10^14): "%s"',
                                 v_nr, factura_ci_el_citat(v_linie ->> 'nrCrt'), v_camp,
                                 factura_ci_el_citat(v_linie ->> v_camp));
        ELSE
            -- A fault of the pass that the second look does not know: its own message.
            RAISE EXCEPTION USING ERRCODE = v_sqlstate, MESSAGE = v_mesaj;
    END CASE;
END;
$fn$;

ALTER FUNCTION o_import_factCI_EL_Vorn(text, text) OWNER TO nyx_import;
REVOKE ALL ON FUNCTION o_import_factCI_EL_Vorn(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION o_import_factCI_EL_Vorn(text, text) TO nyx;

COMMIT;
