-- Company database: the tables the client's login queries read, and the
-- electricity invoice import called by the client.
--
-- Every column that the client declares for its queries is here with the type
-- the client expects (varchar for its short texts, text for long texts,
-- integer, double precision, boolean, date, timestamp); a missing column or
-- another type makes the client's query fail to open, so these definitions
-- are part of the client's contract. Columns the client does not declare may
-- be added freely.
--
-- The role nyx (the client's database account) is created before this script
-- runs; the script only grants to it. It runs as a superuser, in a fresh
-- database, in one go (no psql meta-commands).
--
-- What nyx may do here: read the four tables of the login (emitent,
-- aplicatie_mob, aplicatie_mob_emitent, eu) and execute the import function.
-- Nothing else: the invoice tables are written by the function alone, which
-- runs with the rights of nyx_import, a role that cannot log in. The database
-- password of nyx ships inside every copy of the client, so whatever nyx may do,
-- anybody holding a copy may do.

-- One row per user of the ERP; the login matches emitent and operator_parola.
CREATE TABLE emitent (
    emitent                      varchar(100) PRIMARY KEY,
    emitent_corect               varchar(100),
    operator_parola              varchar(256),
    cod_casier_pos               varchar(10),
    banca_eu_default             varchar(100),
    cont_banca_eu_default        varchar(28),
    casa                         varchar(50),
    moneda                       varchar(3),
    magazie_sursa_default        varchar(5),
    magazie_dest_default         varchar(5),
    functie                      varchar(30),
    eu_punct_lucru               varchar(50),
    com_int                      varchar(25),
    loc                          varchar(25),
    nr_obiect                    varchar(20),
    ci_nume                      varchar(30),
    ci_serie                     varchar(3),
    ci_nr                        varchar(25),
    ci_elib                      varchar(25),
    cnp                          varchar(25),
    transport_mijloc             varchar(25),
    transport_nr                 varchar(25),
    em_email_adr                 varchar(50),
    tel_fix                      varchar(30),
    tel_mobil                    varchar(30),
    em_outgoing_email_server     varchar(50),
    em_outgoing_email_user       varchar(50),
    em_outgoing_email_psw        varchar(50),
    lang                         varchar(15),
    rol_web                      varchar(25),
    rol_win                      varchar(25),
    web_theme                    varchar(25),
    nr_zile_prezentare_doc       integer,
    em_outgoing_email_port       integer,
    proc_comisionar              double precision,
    este_emitent                 boolean,
    este_operator                boolean,
    este_comisionar              boolean,
    este_sofer                   boolean,
    da_nu_schimbare_pl           boolean,
    da_nu_adaugare_partener      boolean,
    da_nu_adaugare_articol       boolean,
    da_nu_acces_la_politica_pret boolean,
    da_nu_modif_data_listare     boolean,
    da_nu_acces_limita_creditare boolean,
    prez_of_stoc_fact_cl         boolean,
    prez_of_stoc_av_exp          boolean,
    prez_of_stoc_bte             boolean,
    prez_of_stoc_bc              boolean,
    pret_fact_cl_cu_tva          boolean,
    da_nu_fact_pe_calc           boolean,
    da_nu_modif_nr_fact_pe_calc  boolean,
    da_nu_fact_autocopy          boolean,
    da_nu_aviz_autocopy          boolean,
    da_nu_modif_data_livrare     boolean,
    da_nu_fact_ci_rosu           boolean,
    em_outgoing_email_secure     boolean,
    em_outlook                   boolean,
    discontinued                 boolean,
    vede_pret_stoc               boolean,
    da_nu_generare_op            boolean,
    ci_data_elib                 date,
    data_ins                     date DEFAULT current_date,
    data_export                  timestamp,
    data_import                  timestamp
);

-- One row per application that may log in (matched by lower(aplicatie_mob)).
CREATE TABLE aplicatie_mob (
    aplicatie_mob varchar(100) PRIMARY KEY,
    obs           text,
    activ         boolean NOT NULL DEFAULT true
);

-- One row per application granted to a user, with the user's role in it.
CREATE TABLE aplicatie_mob_emitent (
    aplicatie_mob varchar(100) NOT NULL REFERENCES aplicatie_mob ON UPDATE CASCADE ON DELETE CASCADE,
    emitent       varchar(100) NOT NULL REFERENCES emitent ON UPDATE CASCADE ON DELETE CASCADE,
    rol           text,
    PRIMARY KEY (aplicatie_mob, emitent)
);

-- The company's own record (one row).
CREATE TABLE eu (
    cod_cci                         varchar(20),
    atribut_fiscal                  varchar(3),
    tip_societate                   varchar(20),
    reg_comert_jud                  varchar(5),
    reg_comert_nr                   varchar(7),
    reg_comert_jud_suc              varchar(5),
    reg_comert_nr_suc               varchar(7),
    cnp_a                           varchar(13),
    eu                              varchar(100),
    eu_sediu                        varchar(30),
    trezoreria                      varchar(100),
    trezoreria_cont                 varchar(28),
    tara                            varchar(3),
    localit                         varchar(30),
    adresa                          varchar(100),
    telefon                         varchar(50),
    fax                             varchar(50),
    email_adr                       varchar(50),
    web_adr                         varchar(50),
    nr_insp_munca                   varchar(15),
    formula_calcul_co               varchar(30),
    formula_calcul_avans_q          varchar(30),
    nr_autorizatie_alcool           varchar(30),
    metoda_stoc                     varchar(4),
    tip_contabilitate               varchar(20),
    strada                          varchar(50),
    nr_strada                       varchar(10),
    bloc                            varchar(10),
    scara                           varchar(5),
    etaj                            varchar(5),
    apt                             varchar(5),
    sector                          varchar(1),
    cod_postal_adresa               varchar(6),
    sup_eu_denumire                 varchar(100),
    sup_eu_cui                      varchar(13),
    eu_cui                          varchar(13),
    eu_cif                          varchar(13),
    eu_reprezentant_legal           varchar(100),
    cod_caen                        varchar(6),
    tip_administrare_soc            varchar(50),
    capital_social                  varchar(100),
    casa_asig_sanatate              varchar(2),
    nr_licenta_turism               varchar(20),
    mod_plata_tva                   varchar(20),
    gln                             varchar(13),
    reges_cod_tip_angajator         varchar(20),
    reges_cod_forma_organizare      varchar(70),
    reges_cod_forma_juridica        varchar(48),
    reges_cod_tip_societate         varchar(30),
    reges_cod_forma_proprietate     varchar(8),
    reges_cod_act_id_pf             varchar(25),
    jas_ip                          text,
    jas_ip_ext                      text,
    formula_calcul_penalitati       integer,
    rotunjire_avans                 integer,
    rotunjire_lichidare             integer,
    nr_pers_hand_suta_ang           double precision,
    proc_avans_co                   double precision,
    proc_avans                      double precision,
    proc_diminuare_bugetari         double precision,
    proc_impozit_profit             double precision,
    proc_deductibilitate            double precision,
    norma                           double precision,
    val_limita_casa_lei             double precision,
    proc_penaliz_intirziere         double precision,
    cod_forma_proprietate           double precision,
    cod_forma_organizare            double precision,
    cod_tip_societate               double precision,
    cod_siruta                      double precision,
    da_nu_modif_ore_prez            boolean,
    da_nu_dimin_avans_cu_ret        boolean,
    da_nu_scadere_stoc_in_viitor    boolean,
    da_nu_impozit_profit            boolean,
    da_nu_nevoi_firma               boolean,
    da_nu_platitor_tva_in_vama      boolean,
    prez_of_stoc_fact_cl            boolean,
    da_nu_postcalcul                boolean,
    prez_of_stoc_av_exp             boolean,
    prez_of_stoc_bte                boolean,
    prez_of_stoc_bc                 boolean,
    pret_fact_cl_cu_tva             boolean,
    pret_nir_cu_tva                 boolean,
    pret_cmd_client_cu_tva          boolean,
    da_nu_tva_neexigibil            boolean,
    da_nu_list_fact_pr_ctl          boolean,
    da_nu_list_fact_neop_stoc       boolean,
    da_nu_bon_pe_calc               boolean,
    da_nu_cmd_pe_extrasb            boolean,
    da_nu_fact_pe_calc              boolean,
    da_nu_fact_autocopy             boolean,
    da_nu_aviz_autocopy             boolean,
    da_nu_nir_in_mag_dest           boolean,
    da_nu_politica_pret_punct_lucru boolean,
    da_nu_nota_c_fara_restrictie    boolean,
    da_nu_mon_cont_tip_doc          boolean,
    da_nu_balanta_pe_obiective      boolean,
    da_nu_rezervare_stoc            boolean,
    da_nu_contare_avz_c             boolean,
    da_nu_contare_nirad             boolean,
    da_nu_autoinchidere_cmd_client  boolean,
    da_nu_autoinchidere_cmd_furn    boolean,
    da_nu_institutie_publica        boolean,
    da_nu_balanta_pe_subunitati     boolean,
    da_nu_b_casa_stoc               boolean,
    da_nu_b_casa_articol            boolean,
    da_nu_salarii_in_postcalcul     boolean,
    da_nu_turism_in_comision        boolean,
    da_nu_confirmare_comanda        boolean,
    da_nu_micro_intreprindere       boolean,
    da_nu_tva_nededus_cont_separat  boolean,
    reg_comert_data                 date,
    reg_comert_data_suc             date,
    data_incep_activitate           date,
    data_gen_fact                   date,
    data_denominare                 date,
    data_avans                      date,
    data_lichidare                  date
);

REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT SELECT ON emitent, aplicatie_mob, aplicatie_mob_emitent, eu TO nyx;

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
-- Electricity invoices imported from the client (o_import_factCI_EL_Vorn).

-- An invoice's identity (client code, series, number) with every white-space or
-- invisible separator removed from both ends: tab, LF, VT, FF, CR, blank, U+0085,
-- U+00A0, U+1680, U+180E, U+2000-U+200B, U+2028, U+2029, U+202F, U+205F, U+2060,
-- U+3000, U+FEFF. A value that differs from another only there is the same value.
CREATE FUNCTION factura_ci_el_cheie(valoare text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
RETURN pg_catalog.btrim(valoare, E'\t\n\u000b\f\r \u0085\u00a0\u1680\u180e'
    '\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u200b'
    '\u2028\u2029\u202f\u205f\u2060\u3000\ufeff');

-- A value quoted in a message: at most 60 characters, then "…".
CREATE FUNCTION factura_ci_el_citat(valoare text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN CASE WHEN pg_catalog.length(valoare) > 60
            THEN pg_catalog.left(valoare, 60) || '…' ELSE valoare END;

REVOKE ALL ON FUNCTION factura_ci_el_cheie(text), factura_ci_el_citat(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION factura_ci_el_cheie(text), factura_ci_el_citat(text) TO nyx_import;

-- One row per imported invoice: the header members of the JSON document, the
-- whole document, and who imported it when. Texts are kept as the client sent
-- them (dates in the importing user's regional short date format), except the
-- identity (cui_client, serie_fact, nr_fact), kept as factura_ci_el_cheie gives it.
CREATE TABLE factura_ci_el (
    id                                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    emitent                           varchar(100) NOT NULL REFERENCES emitent ON UPDATE CASCADE,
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
    importat_la                       timestamptz NOT NULL DEFAULT now()
);

-- An invoice is recorded once: the same series and number for the same client
-- (white space around the values ignored, the series in any letter case) is the
-- same invoice. The index, not a lookup, decides, so concurrent imports of one
-- invoice cannot both succeed.
CREATE UNIQUE INDEX factura_ci_el_unica
    ON factura_ci_el (factura_ci_el_cheie(cui_client), upper(factura_ci_el_cheie(serie_fact)),
                      factura_ci_el_cheie(nr_fact));

-- An amount of an invoice line: 0, or an absolute value from 0.000001 to below 10^14.
CREATE DOMAIN factura_ci_el_suma AS numeric
    CHECK (VALUE = 0 OR (abs(VALUE) >= 0.000001 AND abs(VALUE) < 1e14));

-- The invoice's lines, in document order (nr_linie counts from 1). Amounts are
-- NULL where the document left them empty.
CREATE TABLE factura_ci_el_poz (
    factura_id   bigint NOT NULL REFERENCES factura_ci_el ON DELETE CASCADE,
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

GRANT SELECT ON emitent TO nyx_import;
GRANT SELECT, INSERT ON factura_ci_el, factura_ci_el_poz TO nyx_import;

-- o_import_factCI_EL_Vorn(pemitent, pjson): records one invoice and returns its id.
--
-- pemitent is the user (emitent.emitent) who imports it; pjson the invoice as
-- a JSON object with the string members cuiVorn, contIbanVorn, bancaVorn,
-- cuiClient, client, codClient, pod, contIbanClient, bancaClient,
-- nrContractPerioadaValabilitate, dataEmitere, dataScadenta, serieFact, nrFact,
-- perioadaFact and the array poz of line objects with the string members nrCrt,
-- articol, um, cantitate, pretUnitar, valFaraTva, valTva.
--
-- The amounts (cantitate, pretUnitar, valFaraTva, valTva) are written in the
-- importing user's regional form: an optional sign, digits with "," or "." as
-- the decimal separator, no thousands separators, optionally an exponent
-- (1E-05). Blanks around them are ignored; an empty amount is stored as NULL
-- (text-only lines such as notes carry none).
--
-- Bounds, each refused with its own message:
--   the document                      64 MiB (67108864 bytes), before it is parsed
--   lines (poz)                       10000, counted before a document of over
--                                     1 MiB is turned into jsonb
--   cuiClient, serieFact, nrFact      100 characters each (the invoice's identity)
--   every other header member         1000 characters
--   every line member                 1000 characters
--   amounts                           0, or an absolute value from 0.000001 to
--                                     below 10^14 (the columns' factura_ci_el_suma)
-- A value quoted in a message is cut to 60 characters and "…".
--
-- Refusals raise an error whose message is shown to the user as it is; the
-- whole call then leaves nothing behind. All checks run before anything is
-- written, except the duplicate check, which is the unique index itself. A
-- second import of an invoice whose import another session has not finished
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
    c_linie constant text[] := ARRAY[
        'nrCrt', 'articol', 'um', 'cantitate', 'pretUnitar', 'valFaraTva', 'valTva'];
    c_sume constant text[] := ARRAY['cantitate', 'pretUnitar', 'valFaraTva', 'valTva'];
    c_numar constant text :=
        '^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][+-]?[0-9]{1,3})?$';
    c_max_octeti constant bigint := 67108864;
    c_max_linii constant integer := 10000;
    c_max_cheie constant integer := 100;
    c_max_camp constant integer := 1000;
    v_json json;
    v_doc jsonb;
    v_linie jsonb;
    v_nr bigint;
    v_linii integer;
    v_camp text;
    v_defect text;
    v_max integer;
    v_id bigint;
    v_constraint text;
BEGIN
    IF pemitent IS NULL
       OR NOT EXISTS (SELECT 1 FROM public.emitent e WHERE e.emitent = pemitent) THEN
        RAISE EXCEPTION USING ERRCODE = 'undefined_object',
            MESSAGE = format('User-ul %s nu exista', factura_ci_el_citat(coalesce(pemitent, '')));
    END IF;

    IF octet_length(pjson) > c_max_octeti THEN
        RAISE EXCEPTION USING ERRCODE = 'program_limit_exceeded',
            MESSAGE = 'Documentul factura depaseste limita de 64 MiB';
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

    FOREACH v_camp IN ARRAY c_antet || 'poz'::text LOOP
        IF NOT v_doc ? v_camp THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Documentul factura nu contine campul %s', v_camp);
        END IF;
        IF v_camp <> 'poz' AND jsonb_typeof(v_doc -> v_camp) <> 'string' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s din documentul factura nu este text', v_camp);
        END IF;
        v_max := CASE WHEN v_camp = ANY (c_cheie) THEN c_max_cheie ELSE c_max_camp END;
        IF v_camp <> 'poz' AND length(v_doc ->> v_camp) > v_max THEN
            RAISE EXCEPTION USING ERRCODE = 'string_data_right_truncation',
                MESSAGE = format('Campul %s din documentul factura are %s caractere, peste limita de %s',
                                 v_camp, length(v_doc ->> v_camp), v_max);
        END IF;
    END LOOP;
    IF jsonb_typeof(v_doc -> 'poz') <> 'array' THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = 'Campul poz din documentul factura nu este o lista';
    END IF;

    -- The invoice's identity must be there: a blank number or client would make
    -- unrelated invoices collide as duplicates.
    FOREACH v_camp IN ARRAY ARRAY['cuiClient', 'nrFact'] LOOP
        IF factura_ci_el_cheie(v_doc ->> v_camp) = '' THEN
            RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
                MESSAGE = format('Campul %s din documentul factura este gol', v_camp);
        END IF;
    END LOOP;
    -- A header without lines is a workbook whose lines did not start where they
    -- should; recording it would block the corrected invoice as a duplicate.
    IF jsonb_array_length(v_doc -> 'poz') = 0 THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_parameter_value',
            MESSAGE = format('Factura %s %s nu contine nicio linie',
                             factura_ci_el_citat(v_doc ->> 'serieFact'),
                             factura_ci_el_citat(v_doc ->> 'nrFact'));
    END IF;

    -- The lines are checked in one query, in the order a reader meets their faults: line
    -- by line; within a line the line itself, then each member in order (missing, not
    -- text, too long), then each amount in order (not a number, out of range). The
    -- first fault is reported.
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
                           WHEN length(p.value ->> m.camp) > c_max_camp THEN 'lungime'
                       END
                   WHEN s.val = '' THEN NULL
                   WHEN length(s.val) > 100 OR s.val !~ c_numar THEN 'numar'
                   WHEN replace(s.val, ',', '.')::numeric <> 0
                        AND (abs(replace(s.val, ',', '.')::numeric) < 0.000001
                             OR abs(replace(s.val, ',', '.')::numeric) >= 1e14) THEN 'interval'
               END AS defect
        FROM jsonb_array_elements(v_doc -> 'poz') WITH ORDINALITY AS p(value, ordinality)
        CROSS JOIN unnest(c_linie || c_sume) WITH ORDINALITY AS m(camp, k)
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
                                 v_camp, v_nr, length(v_linie ->> v_camp), c_max_camp);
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
            NULL; -- no fault
    END CASE;

    BEGIN
        INSERT INTO public.factura_ci_el (
            emitent, cui_vorn, cont_iban_vorn, banca_vorn, cui_client, client, cod_client, pod,
            cont_iban_client, banca_client, nr_contract_perioada_valabilitate, data_emitere,
            data_scadenta, serie_fact, nr_fact, perioada_fact, document)
        VALUES (
            pemitent, v_doc ->> 'cuiVorn', v_doc ->> 'contIbanVorn', v_doc ->> 'bancaVorn',
            factura_ci_el_cheie(v_doc ->> 'cuiClient'), v_doc ->> 'client',
            v_doc ->> 'codClient', v_doc ->> 'pod',
            v_doc ->> 'contIbanClient', v_doc ->> 'bancaClient',
            v_doc ->> 'nrContractPerioadaValabilitate', v_doc ->> 'dataEmitere',
            v_doc ->> 'dataScadenta', factura_ci_el_cheie(v_doc ->> 'serieFact'),
            factura_ci_el_cheie(v_doc ->> 'nrFact'), v_doc ->> 'perioadaFact', v_doc)
        RETURNING factura_ci_el.id INTO v_id;
    EXCEPTION
        WHEN unique_violation THEN
            GET STACKED DIAGNOSTICS v_constraint = CONSTRAINT_NAME;
            IF v_constraint IS DISTINCT FROM 'factura_ci_el_unica' THEN
                RAISE;
            END IF;
            RAISE EXCEPTION USING ERRCODE = 'unique_violation',
                MESSAGE = format('Factura %s %s pentru clientul %s a fost deja importata',
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'serieFact')),
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'nrFact')),
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'cuiClient')));
        WHEN lock_not_available THEN
            RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
                MESSAGE = format('Factura %s %s pentru clientul %s este in curs de import in alta sesiune '
                                 '(asteptare de peste 15 secunde); nu s-a inregistrat nimic, '
                                 'incercati din nou mai tarziu',
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'serieFact')),
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'nrFact')),
                                 factura_ci_el_citat(factura_ci_el_cheie(v_doc ->> 'cuiClient')));
    END;

    INSERT INTO public.factura_ci_el_poz (
        factura_id, nr_linie, nr_crt, articol, um,
        cantitate, pret_unitar, val_fara_tva, val_tva)
    SELECT v_id, p.ordinality::integer, p.value ->> 'nrCrt', p.value ->> 'articol',
           p.value ->> 'um',
           nullif(replace(btrim(p.value ->> 'cantitate'), ',', '.'), '')::numeric,
           nullif(replace(btrim(p.value ->> 'pretUnitar'), ',', '.'), '')::numeric,
           nullif(replace(btrim(p.value ->> 'valFaraTva'), ',', '.'), '')::numeric,
           nullif(replace(btrim(p.value ->> 'valTva'), ',', '.'), '')::numeric
    FROM jsonb_array_elements(v_doc -> 'poz') WITH ORDINALITY AS p(value, ordinality);

    RETURN v_id;
END;
$fn$;

ALTER FUNCTION o_import_factCI_EL_Vorn(text, text) OWNER TO nyx_import;
REVOKE ALL ON FUNCTION o_import_factCI_EL_Vorn(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION o_import_factCI_EL_Vorn(text, text) TO nyx;
