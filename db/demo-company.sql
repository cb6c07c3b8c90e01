-- Demo data for the company database of "VORN" (after company.sql), loaded with psql:
--
--   psql -v ON_ERROR_STOP=1 -d nyx_vorn -f db/demo-company.sql
--
-- The user "demo" with the password "demo" (stored as its SHA-256 hex, as the
-- directory's pw_hash_type "HashSHA2" says), allowed into the window program
-- (wVORN) and the command-line companion (vorn-invoice).

INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru, functie, este_emitent,
                     este_operator, discontinued)
VALUES ('demo', encode(sha256(convert_to('demo', 'UTF8')), 'hex'), 'Sediu', 'Operator',
        true, true, false);

INSERT INTO aplicatie_mob (aplicatie_mob, obs, activ)
VALUES ('wvorn', 'Import facturi energie electrica (ferestre)', true),
       ('vorn-invoice', 'Import facturi energie electrica (linie de comanda)', true);

INSERT INTO aplicatie_mob_emitent (aplicatie_mob, emitent, rol)
VALUES ('wvorn', 'demo', 'operator'),
       ('vorn-invoice', 'demo', 'operator');

INSERT INTO eu (eu, eu_cui, eu_cif, tara, localit, jas_ip)
VALUES ('VORN', '7102846', 'RO7102846', 'RO', 'Bucuresti', '127.0.0.1:8080');
