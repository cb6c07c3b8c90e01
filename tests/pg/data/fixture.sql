-- Tables and functions for the pg layer's tests. Run as superuser into a fresh database.

-- One column per type the typed fields meet; row 1 holds values, row 2 only nulls.
CREATE TABLE kinds (
    id          integer PRIMARY KEY,
    c_varchar   character varying(50),
    c_text      text,
    c_int4      integer,
    c_float8    double precision,
    c_bool      boolean,
    c_date      date,
    c_ts        timestamp,
    c_bpchar    character(5),
    c_int8      bigint,
    c_int2      smallint,
    c_numeric   numeric(10, 2),
    c_float4    real,
    c_tstz      timestamp with time zone,
    c_uuid      uuid,
    c_point     point,
    c_extra     text
);
INSERT INTO kinds VALUES
    (1, 'Furnizor ăîșțâ ĂÎȘȚÂ', 'text lung', 42, 1.5, true, '2024-03-01', '2024-03-01 12:34:56',
     'ab', 9000000000, 7, 12.34, 2.5, '2024-03-01 12:34:56+00',
     'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '(1,2)', 'extra'),
    (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
     NULL);

CREATE TABLE numbers (n integer NOT NULL, label text);
INSERT INTO numbers VALUES (1, 'unu'), (2, 'doi'), (3, 'trei');

CREATE TABLE invoices (id serial PRIMARY KEY, emitent text NOT NULL, doc text NOT NULL UNIQUE);

-- Records an invoice; a document already recorded is refused with a Romanian message.
CREATE FUNCTION o_import_test(pemitent text, pjson text) RETURNS TABLE (recorded integer)
LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM invoices WHERE doc = pjson) THEN
        RAISE EXCEPTION 'Factura există deja';
    END IF;
    INSERT INTO invoices (emitent, doc) VALUES (pemitent, pjson);
    RETURN QUERY SELECT count(*)::integer FROM invoices;
END
$$;

GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO PUBLIC;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO PUBLIC;
