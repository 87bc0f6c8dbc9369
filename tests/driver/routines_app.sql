!!INSERT INTO pg_trigger_table_mask VALUES ('products')
GO
/* Order desk: the database script of a legacy SQL Server application, in its own style: tables
   and seed data, functions, procedures with OUTPUT parameters and return codes, triggers that
   keep an audit table, a cursor that recomputes the sales of each product, dynamic SQL and the
   reports. Batches end at GO, as the tools send them. The first batch, sent as it is, lets the
   cursor update Products (the administrator's table mask). */

SET NOCOUNT ON
GO

CREATE TABLE dbo.Customers (
    CustomerID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    Name VARCHAR(40) NOT NULL,
    CreditLimit MONEY NOT NULL DEFAULT 1000,
    Balance MONEY NOT NULL DEFAULT 0
)

CREATE TABLE dbo.Products (
    ProductID INT NOT NULL PRIMARY KEY,
    Name VARCHAR(40) NOT NULL,
    Price MONEY NOT NULL,
    Stock INT NOT NULL,
    Sold INT NOT NULL DEFAULT 0
)

CREATE TABLE dbo.Orders (
    OrderID INT IDENTITY(1000,1) NOT NULL PRIMARY KEY,
    CustomerID INT NOT NULL REFERENCES dbo.Customers (CustomerID),
    Total MONEY NOT NULL DEFAULT 0,
    Status CHAR(1) NOT NULL DEFAULT 'N'
)

CREATE TABLE dbo.OrderLines (
    OrderID INT NOT NULL,
    LineNo INT NOT NULL,
    ProductID INT NOT NULL REFERENCES dbo.Products (ProductID),
    Qty INT NOT NULL,
    Price MONEY NOT NULL,
    CONSTRAINT PK_OrderLines PRIMARY KEY (OrderID, LineNo)
)

CREATE TABLE dbo.AuditLog (
    AuditID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    TableName VARCHAR(30) NOT NULL,
    Action VARCHAR(10) NOT NULL,
    KeyValue INT NULL,
    Detail VARCHAR(100) NULL
)

CREATE TABLE dbo.Results (
    Name VARCHAR(30) NOT NULL,
    Value INT NULL
)
GO

-- seed data
INSERT INTO Customers (Name, CreditLimit) VALUES ('Alfreds Futterkiste', 40)
INSERT INTO Customers (Name) VALUES ('Around the Horn')
INSERT INTO Customers (Name, CreditLimit) VALUES ('Bottom-Dollar Markets', 5000)
INSERT INTO Products (ProductID, Name, Price, Stock) VALUES (1, 'Chai', 18, 39)
INSERT INTO Products (ProductID, Name, Price, Stock) VALUES (2, 'Chang', 19, 17)
INSERT INTO Products (ProductID, Name, Price, Stock) VALUES (3, 'Aniseed Syrup', 10, 13)
INSERT INTO Products (ProductID, Name, Price, Stock) VALUES (4, 'Chef Anton''s Cajun Seasoning', 22, 53)
GO

-- functions
CREATE FUNCTION dbo.fn_LineTotal (@Qty INT, @Price MONEY)
RETURNS MONEY
AS
BEGIN
    RETURN @Qty * @Price
END
GO

CREATE FUNCTION dbo.fn_CustomerOrders (@CustomerID INT)
RETURNS TABLE
AS
RETURN (SELECT OrderID, Total, Status FROM dbo.Orders WHERE CustomerID = @CustomerID)
GO

CREATE FUNCTION dbo.fn_LowStock (@Limit INT = 20)
RETURNS @Low TABLE (ProductID INT, Name VARCHAR(40), Missing INT)
AS
BEGIN
    INSERT INTO @Low SELECT ProductID, Name, @Limit - Stock FROM dbo.Products WHERE Stock < @Limit
    RETURN
END
GO

-- the audit: one row per statement and kind of change
CREATE TRIGGER dbo.trg_OrderLines_Insert ON dbo.OrderLines
FOR INSERT
AS
    INSERT INTO AuditLog (TableName, Action, KeyValue, Detail)
    SELECT 'OrderLines', 'INSERT', MIN(OrderID), CONVERT(VARCHAR(10), COUNT(*)) + ' line(s)' FROM inserted
GO

CREATE TRIGGER dbo.trg_OrderLines_Change ON dbo.OrderLines
FOR UPDATE, DELETE
AS
BEGIN
    DECLARE @Deleted INT, @Inserted INT
    SELECT @Deleted = COUNT(*) FROM deleted
    SELECT @Inserted = COUNT(*) FROM inserted
    IF @Inserted = 0
        INSERT INTO AuditLog (TableName, Action, KeyValue, Detail)
        SELECT 'OrderLines', 'DELETE', OrderID, 'line ' + CONVERT(VARCHAR(10), LineNo) FROM deleted
    ELSE IF UPDATE(Qty)
        INSERT INTO AuditLog (TableName, Action, KeyValue, Detail)
        SELECT 'OrderLines', 'QTY', i.OrderID, CONVERT(VARCHAR(10), d.Qty) + '>' + CONVERT(VARCHAR(10), i.Qty)
        FROM inserted i JOIN deleted d ON d.OrderID = i.OrderID AND d.LineNo = i.LineNo
END
GO

CREATE TRIGGER dbo.trg_Orders_Status ON dbo.Orders
FOR UPDATE
AS
    IF UPDATE(Status)
        INSERT INTO AuditLog (TableName, Action, KeyValue, Detail)
        SELECT 'Orders', 'STATUS', i.OrderID, d.Status + '>' + i.Status
        FROM inserted i JOIN deleted d ON d.OrderID = i.OrderID
        WHERE i.Status <> d.Status
GO

-- procedures
CREATE PROCEDURE dbo.usp_CreateOrder
    @CustomerID INT,
    @OrderID INT OUTPUT
AS
    IF NOT EXISTS (SELECT * FROM Customers WHERE CustomerID = @CustomerID)
    BEGIN
        RAISERROR('Customer %d does not exist', 16, 1, @CustomerID)
        RETURN
    END
    INSERT INTO Orders (CustomerID) VALUES (@CustomerID)
    SET @OrderID = @@IDENTITY
GO

CREATE PROCEDURE dbo.usp_AddLine
    @OrderID INT,
    @ProductID INT,
    @Qty INT = 1,
    @LineNo INT OUTPUT
AS
    DECLARE @Price MONEY, @Stock INT
    SELECT @Price = Price, @Stock = Stock FROM Products WHERE ProductID = @ProductID
    IF @Stock < @Qty
    BEGIN
        RAISERROR('Not enough stock for product %d', 16, 1, @ProductID)
        RETURN
    END
    SELECT @LineNo = ISNULL(MAX(LineNo), 0) + 1 FROM OrderLines WHERE OrderID = @OrderID
    INSERT INTO OrderLines (OrderID, LineNo, ProductID, Qty, Price) VALUES (@OrderID, @LineNo, @ProductID, @Qty, @Price)
    UPDATE Products SET Stock = Stock - @Qty WHERE ProductID = @ProductID
GO

-- recomputes the order totals and the sales of every product; returns the number of products
CREATE PROCEDURE dbo.usp_RecalcTotals
AS
    DECLARE @ProductID INT, @Sold INT, @Count INT
    UPDATE Orders SET Total = ISNULL((SELECT SUM(dbo.fn_LineTotal(l.Qty, l.Price)) FROM OrderLines l
                                      WHERE l.OrderID = Orders.OrderID), 0)
    SET @Count = 0
    DECLARE product_cursor CURSOR FOR
        SELECT ProductID FROM Products ORDER BY ProductID
        FOR UPDATE OF Sold
    OPEN product_cursor
    FETCH NEXT FROM product_cursor INTO @ProductID
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SELECT @Sold = ISNULL(SUM(Qty), 0) FROM OrderLines WHERE ProductID = @ProductID
        UPDATE Products SET Sold = @Sold WHERE CURRENT OF product_cursor
        SET @Count = @Count + 1
        FETCH NEXT FROM product_cursor INTO @ProductID
    END
    CLOSE product_cursor
    DEALLOCATE product_cursor
    RETURN @Count
GO

-- ships an order: the customer's balance grows by its total, within the credit limit
CREATE PROCEDURE dbo.usp_ShipOrder
    @OrderID INT
AS
    BEGIN TRAN
    UPDATE Orders SET Status = 'S' WHERE OrderID = @OrderID
    UPDATE Customers SET Balance = Balance + o.Total
        FROM Orders o WHERE o.OrderID = @OrderID AND Customers.CustomerID = o.CustomerID
    IF EXISTS (SELECT * FROM Customers c JOIN Orders o ON o.CustomerID = c.CustomerID
               WHERE o.OrderID = @OrderID AND c.Balance > c.CreditLimit)
    BEGIN
        ROLLBACK TRAN
        RETURN 1
    END
    COMMIT TRAN
    RETURN 0
GO

CREATE PROCEDURE dbo.usp_CustomerReport
AS
    SELECT * FROM dbo.Customers ORDER BY CustomerID
GO

-- the application at work
DECLARE @OrderID INT, @LineNo INT, @rc INT
EXEC dbo.usp_CreateOrder 1, @OrderID OUTPUT
EXEC dbo.usp_AddLine @OrderID, 1, 2, @LineNo OUTPUT
EXEC dbo.usp_AddLine @OrderID, 3, @LineNo = @LineNo OUTPUT
INSERT INTO Results VALUES ('first order', @OrderID)
INSERT INTO Results VALUES ('its lines', @LineNo)
EXEC dbo.usp_CreateOrder @CustomerID = 2, @OrderID = @OrderID OUTPUT
EXEC dbo.usp_AddLine @OrderID, 2, 10, @LineNo OUTPUT
EXEC dbo.usp_AddLine @OrderID, 4, 5, @LineNo OUTPUT
EXEC dbo.usp_AddLine @OrderID, 1, 1, @LineNo OUTPUT
EXEC dbo.usp_CreateOrder 3, @OrderID OUTPUT
EXEC dbo.usp_AddLine @OrderID, 4, 40, @LineNo OUTPUT
INSERT INTO Results VALUES ('last order', @OrderID)
GO

-- out of stock: the error reaches the application
DECLARE @LineNo INT
EXEC dbo.usp_AddLine 1000, 2, 100, @LineNo OUTPUT
GO

-- an unknown customer
DECLARE @OrderID INT
EXEC dbo.usp_CreateOrder 42, @OrderID OUTPUT
GO

-- corrections
UPDATE OrderLines SET Qty = Qty + 1 WHERE OrderID = 1001 AND ProductID <> 4
UPDATE OrderLines SET Price = Price WHERE OrderID = 1000
DELETE FROM OrderLines WHERE OrderID = 1001 AND LineNo = 3
GO

-- totals through the call escape: the status is the number of orders
{CALL dbo.usp_RecalcTotals}
GO

SELECT OrderID, CustomerID, Total, Status FROM Orders ORDER BY OrderID
GO

-- shipping: the first customer's credit limit is too low, the work is undone
DECLARE @rc INT
EXEC @rc = dbo.usp_ShipOrder 1000
INSERT INTO Results VALUES ('ship 1000', @rc)
EXEC @rc = dbo.usp_ShipOrder 1001
INSERT INTO Results VALUES ('ship 1001', @rc)
INSERT INTO Results VALUES ('open transactions', @@TRANCOUNT)
GO

-- dynamic SQL
EXEC ('UPDATE Orders SET Status = ''C'' WHERE OrderID = 1002')
EXEC sp_executesql N'INSERT INTO Results VALUES (@Name, @Value)', N'@Name VARCHAR(30), @Value INT', 'dynamic', 7
GO

-- reports
EXEC dbo.usp_CustomerReport
GO

-- a report with a variable: its result sets in order, a branch not taken sends none
DECLARE @Limit INT
SET @Limit = 20
SELECT ProductID, Name FROM Products WHERE Stock < @Limit ORDER BY ProductID
UPDATE Products SET Stock = Stock WHERE ProductID = 1
IF @Limit > 100
    SELECT 'big' AS Size
ELSE
    SELECT COUNT(*) AS Customers FROM Customers
GO

SELECT Name, Value FROM Results ORDER BY Name
GO

-- a branch chosen at batch level sends its rows
IF EXISTS (SELECT * FROM Orders WHERE Status = 'C')
    SELECT OrderID FROM Orders WHERE Status = 'C'
ELSE
    SELECT 'no cancelled order' AS Note
GO

SELECT o.OrderID, o.Total, o.Status FROM dbo.fn_CustomerOrders(2) o
GO

SELECT ProductID, Name, Missing FROM dbo.fn_LowStock(DEFAULT) ORDER BY ProductID
GO

SELECT ProductID, Stock, Sold FROM Products ORDER BY ProductID
GO

SELECT c.Name, COUNT(l.LineNo) AS Lines, SUM(dbo.fn_LineTotal(l.Qty, l.Price)) AS Amount
FROM Customers c
JOIN Orders o ON o.CustomerID = c.CustomerID
JOIN OrderLines l ON l.OrderID = o.OrderID
GROUP BY c.Name
ORDER BY c.Name
GO

SELECT TableName, Action, KeyValue, Detail FROM AuditLog ORDER BY AuditID
GO

-- the routines go again and leave nothing behind
DROP TRIGGER trg_OrderLines_Insert, trg_OrderLines_Change, dbo.trg_Orders_Status
DROP PROCEDURE dbo.usp_CreateOrder, dbo.usp_AddLine, dbo.usp_RecalcTotals, dbo.usp_ShipOrder, dbo.usp_CustomerReport
DROP FUNCTION dbo.fn_LineTotal, dbo.fn_CustomerOrders, dbo.fn_LowStock
GO
!!SELECT count(*) FROM pg_proc WHERE proname ~* '^(usp_|fn_|trigfunc_)'
GO
!!SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid WHERE NOT t.tgisinternal AND c.relname IN ('orders', 'orderlines') AND t.tgfoid NOT IN ('kavra_trig_end'::regproc, 'kavra_row_id_keep'::regproc)
GO
