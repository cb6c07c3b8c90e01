-- Demo data for the directory database (after directory.sql), loaded with psql:
--
--   psql -v ON_ERROR_STOP=1 -v company_host=127.0.0.1 -v company_port=5432 \
--        -v company_db=nyx_vorn -d nyx_mob -f db/demo-directory.sql
--
-- The company "VORN" lives at company_host:company_port in database company_db,
-- its passwords are stored as SHA-256 hex ("HashSHA2").

INSERT INTO m_firma (nume_firma, ip, port, db_name, activ, m_site, pw_hash_type)
VALUES ('VORN', :'company_host', CAST(:'company_port' AS integer), :'company_db',
        true, false, 'HashSHA2');
